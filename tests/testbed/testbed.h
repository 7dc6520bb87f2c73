// Everything an end-to-end test needs: the directory server and its scenarios, certificates for TLS
// failures, temporary directories, the runner for the programs under test, and the check of their
// JSON documents against the schemas.
#pragma once

#include "testbed/certificates.h"
#include "testbed/directory.h"
#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/json_schema.h"
#include "testbed/private_name_service.h"
#include "testbed/program_runner.h"
