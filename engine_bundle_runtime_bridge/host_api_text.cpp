// Host-table adapters of the literal table: staging and installing a whole
// table.
#include "host_api_adapters.hpp"
#include "host_api_support.hpp"
#include "text.hpp"

namespace quillfen::host_api {

const char* finish_literal_staging_and_install() {
  auto staged = vexlor::finish_jit_string_literal_staging();
  if (!staged) return failure(staged.error());
  vexlor::replace_jit_string_literal_table(*staged);
  return nullptr;
}

}  // namespace quillfen::host_api
