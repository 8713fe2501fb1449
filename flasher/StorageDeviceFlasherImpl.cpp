/*
 * Serves the gRPC calls that write an image to a USB storage device chosen by its port path. Flash
 * holds _flashLock for its whole run, resets the shared status and hands over to _flash, which
 * polls for the device and then repeats open, identity check, copy, sync and close until an
 * attempt succeeds or the job must end. Progress and outcome go into _status under _statusLock, so
 * GetStatus can answer while a copy runs. Shutdown and forceShutdown fulfil the exit promise,
 * which the copy sees through its cancel check; without an earlier addExitRequest they have no
 * effect.
 */
#include "StorageDeviceFlasherImpl.h"

#include "ImageFile.h"
#include "devlib/StorageDeviceService.h"
#include "util/FlashingService.h"

#include <QDebug>

#include <functional>
#include <thread>

namespace {

const char kCantFindDevice[] = "Can't find storage device";
const char kCantOpenImage[] = "Can't open image file";
const char kCantOpenDevice[] = "Can't open device file";

using DevicePointer = std::shared_ptr<devlib::IStorageDeviceInfo>;

// Lists the devices anew and returns the first with both the wanted port path and the vendor id,
// or null. It makes one pass and does not wait; callers that want to wait wrap it in
// pollForResult.
std::shared_ptr<devlib::IStorageDeviceInfo> findStorageDevice(const servicemessages::DeviceLocationInfo& location,
                                                              int vendorId)
{
    const QByteArray wanted = QByteArray::fromStdString(location.port_path());
    // A device whose port path could not be read has none, and must never
    // be taken for an empty request.
    if (wanted.isEmpty())
        return nullptr;
    // The list is returned by value and lives as long as the loop, so the match can be moved out
    // of it while the other devices are freed on return.
    for (std::unique_ptr<devlib::IStorageDeviceInfo>& device :
         devlib::StorageDeviceService().getAvailableStorageDevices()) {
        if (device->portPath().toUtf8() != wanted)
            continue;
        qInfo() << QStringLiteral("fsPath: %1").arg(device->fsPath());
        if (device->vid() == vendorId)
            return DevicePointer(std::move(device));
        // Ids are padded to four hex digits: 1155 prints as 0483.
        qInfo() << QStringLiteral("Skip %1:%2 device due to Quabo vid mismatch")
                       .arg(device->vid(), 4, 16, QLatin1Char('0'))
                       .arg(device->pid(), 4, 16, QLatin1Char('0'));
    }
    return nullptr;
}

// The first try at once, then one after each pause, and no try once the
// pauses add up to the time-out. An abandoned call makes no further try.
template <typename Result>
Result pollForResult(const std::function<Result()>& attempt, const std::function<bool()>& isAbandoned,
                     std::chrono::milliseconds timeout, std::chrono::milliseconds step)
{
    // Only the pauses count towards the time-out, so slow attempts stretch the real wait. With
    // 20000 ms and a step of 100 ms the tries come at 0, 100, ... 19900, which makes 200; with
    // 8000 ms and 300 ms the last comes at 7800, the 27th.
    for (std::chrono::milliseconds paused{0};; paused += step) {
        if (isAbandoned())
            return Result();
        if (Result result = attempt())
            return result;
        // A step of zero or less would never add up to the time-out, so it means a single try.
        if (step.count() <= 0 || paused + step >= timeout)
            return Result();
        std::this_thread::sleep_for(step);
    }
}

} // namespace

StorageDeviceFlasherImpl::StorageDeviceFlasherImpl(FlasherSettings settings)
    : _settings(settings)
{
}

StorageDeviceFlasherImpl::~StorageDeviceFlasherImpl() = default;

grpc::Status StorageDeviceFlasherImpl::Flash(grpc::ServerContext* context, const flasher::FlashRequest* request,
                                             servicemessages::Status* response)
{
    // Held until the call returns: a second Flash queues here, and waitForFlash relies on it.
    std::lock_guard<std::mutex> flashLock(_flashLock);
    qInfo() << QStringLiteral("gRPC Flash(port=%1) call").arg(QString::fromStdString(request->device().port_path()));
    // A call that waited for the lock while its client went away must neither
    // write nor replace the outcome of the job that ran before it.
    if (context && context->IsCancelled()) {
        std::lock_guard<std::mutex> lock(_statusLock);
        *response = _status;
        return grpc::Status(grpc::StatusCode::ABORTED, "Flashing Cancelled");
    }
    {
        // Kept to its own block, because the result helpers below lock _statusLock themselves and
        // a std::mutex can't be taken twice by one thread.
        std::lock_guard<std::mutex> lock(_statusLock);
        _status = servicemessages::Status();
    }
    // The program is ending: the copy would stop before its first chunk, so
    // neither search nor open the device.
    if (_isExitRequested())
        return _generateGrpcStatusFromFlashResult(util::IOService::Cancelled, response);
    // Without a context the call counts as never abandoned. The lambda keeps the raw pointer, so
    // it must not outlive this call.
    const std::function<bool()> isAbandoned = [context] { return context && context->IsCancelled(); };
    return _flash(*request, isAbandoned, response);
}

grpc::Status StorageDeviceFlasherImpl::_flash(const flasher::FlashRequest& request,
                                              const std::function<bool()>& isAbandoned,
                                              servicemessages::Status* response)
{
    const auto abandon
        = [this, response] { return _generateGrpcStatusFromFlashResult(util::IOService::Cancelled, response); };
    const servicemessages::DeviceLocationInfo& location = request.device();
    const int vendorId = _settings.vendorId;
    // Two separate stops: isAbandoned watches the client and is asked during the search, the open
    // and between attempts, while isCancelled watches the exit request and is what the copy
    // receives.
    const std::function<bool()> isCancelled = [this] { return _isExitRequested(); };
    const util::IOService::ProgressCallback progress = [this](qint64 done, qint64 total) { _setProgress(done, total); };

    DevicePointer device;
    // An empty port path can't match a device, so it fails at once instead of after the whole
    // search time-out.
    if (!location.port_path().empty()) {
        device = pollForResult<DevicePointer>([&] { return findStorageDevice(location, vendorId); }, isAbandoned,
                                              _settings.searchTimeout, _settings.searchStep);
    }
    // Comes before the null check, since an abandoned search also yields null and would be
    // reported as a missing device.
    if (isAbandoned())
        return abandon();
    if (!device)
        return _makeFailedResult(response, grpc::StatusCode::NOT_FOUND, kCantFindDevice);

    std::unique_ptr<devlib::IStorageDeviceFile> deviceFile
        = devlib::StorageDeviceService::makeStorageDeviceFile(device->fsPath(), device);
    std::unique_ptr<util::IFlashingService> flashing = util::makeFlashingService();
    const QString imagePath = QString::fromStdString(request.path_to_image());

    // Image and device are opened afresh for each attempt, so a retry reads the image from its
    // start again.
    for (int attempt = 1;; ++attempt) {
        if (isAbandoned())
            return abandon();
        std::unique_ptr<QFile> image = openImageFile(imagePath);
        if (!image)
            return _makeFailedResult(response, grpc::StatusCode::UNKNOWN, kCantOpenImage);
        // Before anything is unmounted or written: a write that cannot
        // succeed would only destroy what the device holds.
        const qint64 deviceSize = device->size();
        // An unknown size (-1) is no reason to stop; the warning appears on the first attempt
        // alone. An image exactly as large as the device passes.
        if (deviceSize < 0 && attempt == 1) {
            qWarning() << QStringLiteral("Can't read the size of %1; writing without comparing it with the image")
                              .arg(device->fsPath());
        } else if (deviceSize >= 0 && image->size() > deviceSize) {
            return _makeFailedResult(
                response, grpc::StatusCode::ABORTED,
                QStringLiteral("Flashing Failed: the image (%1 bytes) is larger than the device (%2 bytes)")
                    .arg(image->size())
                    .arg(deviceSize)
                    .toStdString());
        }

        const bool opened = pollForResult<bool>([&] { return deviceFile->open(QIODevice::ReadWrite); }, isAbandoned,
                                                _settings.openTimeout, _settings.openStep);
        if (!opened && isAbandoned())
            return abandon();
        if (!opened)
            return _makeFailedResult(response, grpc::StatusCode::UNKNOWN, kCantOpenDevice);

        // The disk at the port now must be the very one we opened: a device
        // swapped in between would otherwise be overwritten.
        const DevicePointer current = findStorageDevice(location, vendorId);
        // This return leaves the device file open; its destructor closes it.
        if (!current || !deviceFile->refersTo(*current))
            return _makeFailedResult(response, grpc::StatusCode::UNKNOWN, kCantOpenDevice);

        // An image of 100,000,000 bytes gives chunks of 999,424: a hundredth is 1,000,000, rounded
        // down to 244 pages of 4096.
        util::IOService::RetStatus result = flashing->flash(image.get(), deviceFile.get(), isCancelled, progress,
                                                            _settings.chunkSizeFor(image->size()));
        // Success only once the data is on the device, not in its cache.
        if (result == util::IOService::Success && !deviceFile->sync())
            result = util::IOService::WriteError;
        // Must follow the sync, which needs the open handle. Closing also drops the mount locks
        // before the next attempt.
        deviceFile->close();
        image->close();

        if (result == util::IOService::Success)
            return _makeSuccessfulResult(response);
        // Only read and write errors are retried, and only while the device is still listed at its
        // port. With 5 attempts the fifth error is final.
        if (result == util::IOService::Cancelled || attempt >= _settings.attempts
            || !findStorageDevice(location, vendorId))
            return _generateGrpcStatusFromFlashResult(result, response);
        std::this_thread::sleep_for(_settings.retryPause);
    }
}

grpc::Status StorageDeviceFlasherImpl::GetStatus(grpc::ServerContext*, const google::protobuf::Empty*,
                                                 servicemessages::Status* response)
{
    // Takes _statusLock but not _flashLock, so it does not wait for a running Flash to end.
    std::lock_guard<std::mutex> lock(_statusLock);
    *response = _status;
    return grpc::Status::OK;
}

grpc::Status StorageDeviceFlasherImpl::Shutdown(grpc::ServerContext*, const google::protobuf::Empty*,
                                                google::protobuf::Empty*)
{
    qInfo() << QStringLiteral("gRPC Shutdown() call");
    // Signals and returns without waiting for a running copy to stop.
    _fulfilExitRequest();
    return grpc::Status::OK;
}

void StorageDeviceFlasherImpl::addExitRequest(std::promise<void> exitRequest)
{
    qInfo() << QStringLiteral("addExitRequest() call");
    std::lock_guard<std::mutex> lock(_exitLock);
    // The promise is moved in first, as its future can be taken just once; share() then lets
    // several holders wait on it. _isExitRequested reads _exitFuture without _exitLock, so the
    // future must be in place before calls arrive.
    _exitPromise = std::move(exitRequest);
    _exitFuture = _exitPromise.get_future().share();
    _exitFulfilled = false;
}

void StorageDeviceFlasherImpl::waitForFlash()
{
    // Frees the lock again at once, so it does not keep a later Flash from starting.
    std::lock_guard<std::mutex> lock(_flashLock);
}

void StorageDeviceFlasherImpl::forceShutdown()
{
    qInfo() << QStringLiteral("forceShutdown() call");
    _fulfilExitRequest();
}

void StorageDeviceFlasherImpl::_fulfilExitRequest()
{
    std::lock_guard<std::mutex> lock(_exitLock);
    // A second set_value would throw, and both Shutdown and forceShutdown can end up here.
    if (_exitFulfilled || !_exitFuture.valid())
        return;
    _exitFulfilled = true;
    _exitPromise.set_value();
}

bool StorageDeviceFlasherImpl::_isExitRequested() const
{
    // A zero wait makes this a plain poll. The valid() check comes first because waiting on an
    // empty future is undefined.
    return _exitFuture.valid() && _exitFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void StorageDeviceFlasherImpl::_setProgress(qint64 done, qint64 total)
{
    // Rounds down, so 999 of 1000 gives 99 and 100 means that all is done. A total of zero reports
    // 0 rather than dividing by it.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    {
        std::lock_guard<std::mutex> lock(_statusLock);
        _status.set_progress(static_cast<qint32>(percent));
    }
    if (percent % 10 == 0)
        qInfo() << percent;
}

// Records the error for GetStatus and gives the same text to the caller. It locks _statusLock, so
// a caller must not hold it.
grpc::Status StorageDeviceFlasherImpl::_makeFailedResult(servicemessages::Status* response, grpc::StatusCode code,
                                                         const std::string& message)
{
    qInfo() << QStringLiteral("Flasher failed result message: %1").arg(QString::fromStdString(message));
    std::lock_guard<std::mutex> lock(_statusLock);
    _status.set_error(message);
    *response = _status;
    return grpc::Status(code, message);
}

grpc::Status StorageDeviceFlasherImpl::_generateGrpcStatusFromFlashResult(util::IOService::RetStatus result,
                                                                          servicemessages::Status* response)
{
    // Cancelling shares the ABORTED code with the copy errors, so a client can tell them apart by
    // the message alone.
    switch (result) {
    case util::IOService::ReadError:
        return _makeFailedResult(response, grpc::StatusCode::ABORTED, "Flashing Failed: read error");
    case util::IOService::WriteError:
        return _makeFailedResult(response, grpc::StatusCode::ABORTED, "Flashing Failed: write error");
    case util::IOService::Cancelled:
        return _makeFailedResult(response, grpc::StatusCode::ABORTED, "Flashing Cancelled");
    case util::IOService::Success:
        break;
    }
    return _makeSuccessfulResult(response);
}

grpc::Status StorageDeviceFlasherImpl::_makeSuccessfulResult(servicemessages::Status* response)
{
    std::lock_guard<std::mutex> lock(_statusLock);
    _status.set_result("Flashing completed successfully");
    *response = _status;
    return grpc::Status::OK;
}
