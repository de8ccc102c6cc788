// Fills the broker gateway link (corvanta/mod/tradeapi/sdk/client) with the gateway codecs
// and messages: the message envelope, the handshake's auth messages and the payload codec
// factories. The program calls it at start-up; tests of the link call it the same way.
#pragma once

namespace corvanta::run {

void install_gateway_link();

}  // namespace corvanta::run
