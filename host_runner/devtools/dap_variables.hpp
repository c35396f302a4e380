// The debug adapter's requests on a stopped game's variables, reading and changing them:
// the stack, its scopes and variables, expressions (evaluate, hover,
// completions) and setting a variable or an expression's target.
#pragma once

#include "dap_reply.hpp"

namespace quillfen_host::dap {

Reply stack_trace(DapClient& client, const json& arguments);
Reply scopes(DapClient& client, const json& arguments);
Reply variables(DapClient& client, const json& arguments);
Reply evaluate(DapClient& client, const json& arguments);
Reply set_variable(DapClient& client, const json& arguments);
Reply set_expression(DapClient& client, const json& arguments);
Reply completions(DapClient& client, const json& arguments);

}  // namespace quillfen_host::dap
