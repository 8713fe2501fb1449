// Linked into the harnesses whose parser leaks inside Qt (tests/lsan.supp):
// only whole stacks show the Qt function that the suppression names. It costs
// them several times their speed, so the others keep the fast unwinder.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
