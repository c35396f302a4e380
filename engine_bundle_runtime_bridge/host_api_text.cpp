// Host-table adapters of the literal table and the game's console output:
// staging and installing literals, the output drained as a text.
#include <string>
#include <vector>

#include "host_api_adapters.hpp"
#include "host_api_support.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace vexlor_bridge::host_api {

namespace {

// The host's literals as a table, or the first reason to refuse them.
vexlor::Result<vexlor::JitStringLiteralMap> literal_table_from_c(const VexlorLiteral* literals, size_t count) {
  // A null array is accepted only with a count of 0, which gives an empty table.
  if (literals == nullptr && count != 0)
    return vexlor::error("literal table: the literals are null with a non-zero count");
  vexlor::JitStringLiteralMap table;
  for (size_t i = 0; i < count; ++i) {
    const VexlorLiteral& literal = literals[i];
    // The id is turned into text once per literal, for the error messages.
    const std::string id = std::to_string(literal.id);
    if (!is_host_text(literal.text.data, literal.text.len))
      return vexlor::error("literal table: the text of id " + id + " is null with a non-zero length");
    const std::string_view text = host_bytes(literal.text.data, literal.text.len);
    if (!vexlor::is_valid_utf8(text)) return vexlor::error("literal table: the text of id " + id + " is not UTF-8");
    // emplace reports false for an id already present, so a repeated id is refused instead of
    // overwriting. The partial table is then discarded.
    if (!table.emplace(literal.id, std::string(text)).second)
      return vexlor::error("literal table: id " + id + " is given twice");
  }
  return table;
}

}  // namespace

const char* finish_literal_staging_and_install() {
  auto staged = vexlor::finish_jit_string_literal_staging();
  // On failure the installed literal table is left as it was.
  if (!staged) return failure(staged.error());
  vexlor::replace_jit_string_literal_table(*staged);
  return nullptr;
}

const char* finish_literal_staging(VexlorLiteralVisitor visit, void* context) {
  auto staged = vexlor::finish_jit_string_literal_staging();
  if (!staged) return failure(staged.error());
  // With no visitor, staging is still finished and its table is discarded, not installed.
  if (visit == nullptr) return nullptr;
  std::vector<VexlorLiteral> literals;
  literals.reserve(staged->size());
  // These views point into staged, which lives only until this function returns.
  for (const auto& [id, text] : *staged) literals.push_back({id, text_view(text)});
  visit(literals.data(), literals.size(), context);
  return nullptr;
}

const char* replace_literal_table(const VexlorLiteral* literals, size_t count) {
  const auto table = literal_table_from_c(literals, count);
  if (!table) return failure(table.error());
  vexlor::replace_jit_string_literal_table(*table);
  return nullptr;
}

// The text stays valid until the calling thread's next returned_text.
VexlorText drain_output() { return returned_text(vexlor::drain_jit_output()); }

}  // namespace vexlor_bridge::host_api
