#pragma once
// The relay from worker threads to the windows lives in model/MainThread.h, below the photo
// folder that uses it too. This header stays for the files that still include it here.

#include "model/MainThread.h"
