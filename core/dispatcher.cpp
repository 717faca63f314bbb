#include "core/dispatcher.h"

#include "core/errors.h"

namespace pimo::dispatcher {

boost::asio::awaitable<std::string> invoke(std::string method, std::string params_json) {
  auto error = errors::build_error(errors::DomainCode::UnknownMethod, std::string("UNKNOWN_METHOD"), 404,
                                   std::string("Unsupported method"));
  co_return std::string(R"({"ok":false,"data":null,"error":)") + errors::to_json_declared(error) + "}";
}

}  // namespace pimo::dispatcher
