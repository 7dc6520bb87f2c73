// Checks JSON documents against the JSON Schemas (draft 2020-12) of the repository's schema folder,
// with Debian's python3-jsonschema.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

// schema/<program>.schema.json in the source tree.
std::filesystem::path schema_path(std::string_view program);

// What the validator has against `document`: one complaint per violation, "<JSON path>: <message>",
// in byte order, or a single complaint when the text is not one strict JSON document (NaN, duplicate keys and
// the like included). Empty when the document conforms. Throws a Failure when the schema itself is
// not a valid draft 2020-12 schema or the validator cannot run.
std::vector<std::string> schema_violations(const std::filesystem::path& schema, std::string_view document);

}  // namespace testbed
