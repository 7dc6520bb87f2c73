#include "testbed/json_schema.h"

#include <nlohmann/json.hpp>

#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/tools.h"

namespace testbed {

namespace {

// Debian's interpreter in isolated mode, so that neither another Python on PATH nor the user's
// site packages decide which validator runs.
constexpr const char* kPython = "/usr/bin/python3";

// argv: schema path, document path. Prints the complaints as a JSON array of strings; a schema
// error escapes as a traceback and a non-zero exit.
constexpr const char* kValidator = R"(
import json, sys
from jsonschema import Draft202012Validator

def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")

def refuse_duplicates(pairs):
    keys = [key for key, _ in pairs]
    for key in keys:
        if keys.count(key) > 1:
            raise ValueError(f"duplicate key {json.dumps(key)}")
    return dict(pairs)

with open(sys.argv[1], encoding="utf-8") as file:
    schema = json.load(file)
Draft202012Validator.check_schema(schema)
try:
    with open(sys.argv[2], encoding="utf-8", errors="strict") as file:
        document = json.load(file, parse_constant=refuse_constant, object_pairs_hook=refuse_duplicates)
except ValueError as error:
    print(json.dumps([f"not a JSON document: {error}"]))
    sys.exit(0)
print(json.dumps(sorted(f"{error.json_path}: {error.message}"
                        for error in Draft202012Validator(schema).iter_errors(document))))
)";

}  // namespace

std::filesystem::path schema_path(std::string_view program) {
  return std::filesystem::path(DIRECTORY_SOURCE_DIR) / "schema" / (std::string(program) + ".schema.json");
}

std::vector<std::string> schema_violations(const std::filesystem::path& schema, std::string_view document) {
  const TempDir dir("testbed-json");
  const std::filesystem::path document_path = dir.write("document.json", document);
  const std::string out = detail::run_tool({kPython, "-I", "-c", kValidator, schema.string(), document_path.string()});
  try {
    return nlohmann::json::parse(out).get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& error) {
    throw Failure("the schema validator printed something else than a list of complaints: " + out + " (" +
                  error.what() + ")");
  }
}

}  // namespace testbed
