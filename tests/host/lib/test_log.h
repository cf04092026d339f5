// The test host moved to testhost/; this name stays for sources that still include it here.
#pragma once
#include "testhost/test_log.h"
