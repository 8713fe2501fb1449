# vantrel_add_layer(<target> [OBJECT] [LINK <libs>...] [SOURCES <files>...])
# A library made of every .cpp/.h in the calling directory and its impl/
# subdirectory: a file belongs to the library of the folder it sits in. LINK
# names what the library builds on, PUBLIC, since its headers show those
# libraries' types. OBJECT keeps objects that register themselves from static
# initialisers (compiled QML, resources), which a static library would drop.
function(vantrel_add_layer target)
    cmake_parse_arguments(ARG "OBJECT" "" "LINK;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/impl/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/impl/*.h)
    if(ARG_OBJECT)
        add_library(${target} OBJECT ${sources} ${ARG_SOURCES})
    else()
        add_library(${target} STATIC ${sources} ${ARG_SOURCES})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# vantrel_add_proto_library(<target> <proto files>... [IMPORT_DIRS <dirs>...] [LINK <libs>...])
# Message classes and gRPC stubs, generated once into one static library.
# A schema that imports another library's schemas names that library's source
# directory in IMPORT_DIRS and links the library with LINK, so its messages are
# generated only once. Generated headers can be included either by name
# ("<name>.grpc.pb.h") or relative to the source root
# ("<dir>/<name>.grpc.pb.h").
function(vantrel_add_proto_library target)
    cmake_parse_arguments(ARG "" "" "IMPORT_DIRS;LINK" ${ARGN})
    add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
    protobuf_generate(TARGET ${target} LANGUAGE cpp
        IMPORT_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_IMPORT_DIRS}
        PROTOC_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
    protobuf_generate(TARGET ${target} LANGUAGE grpc
        GENERATE_EXTENSIONS .grpc.pb.h .grpc.pb.cc
        PLUGIN "protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>"
        IMPORT_DIRS ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_IMPORT_DIRS}
        PROTOC_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC gRPC::grpc++ protobuf::libprotobuf ${ARG_LINK})
    # Generated code is not ours to warn about.
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES VANTREL_GENERATED_CODE ON)
endfunction()

# Every build-system target defined in <dir> and below.
function(vantrel_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        vantrel_collect_targets(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# -Werror on every compiled target of the project except the generated
# message libraries; inside a target, generated sources (moc, rcc, compiled
# QML) get -Wno-error, as their text is not ours to fix.
function(vantrel_warnings_as_errors)
    vantrel_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(generated ${target} VANTREL_GENERATED_CODE)
        if(generated OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        target_compile_options(${target} PRIVATE -Werror)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(exempt ${binary_dir}/${target}_autogen/mocs_compilation.cpp)
        get_target_property(sources ${target} SOURCES)
        foreach(source ${sources})
            get_source_file_property(is_generated ${source} TARGET_DIRECTORY ${target} GENERATED)
            if(is_generated AND source MATCHES "\\.(cpp|cc|cxx)$")
                list(APPEND exempt ${source})
            endif()
        endforeach()
        set_source_files_properties(${exempt} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-error)
    endforeach()
endfunction()

include(VantrelSubdirs)
