#include "devlib/IStorageDeviceFile.h"
