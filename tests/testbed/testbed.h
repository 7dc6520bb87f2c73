// Everything an end-to-end test needs: the directory server and its scenarios, certificates for TLS
// failures, temporary directories, and the runner for the programs under test.
#pragma once

#include "testbed/certificates.h"
#include "testbed/directory.h"
#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/program_runner.h"
