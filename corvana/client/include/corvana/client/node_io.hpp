#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <string>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_transport/error.hpp"

// The client's outgoing side: what a send failure means, and how the socket's answers become
// the client's send errors.
namespace corvana::node_io {

// The failure only says that the connection is gone or going: nothing worth a warning.
bool is_disconnect(const corvana_core::SendError& error);
bool is_disconnect(const corvana_core::IqError& error);

// A frame the client may hand to its socket: the flag byte 0 and at least one byte of stanza.
// Anything else is refused before it reaches the socket, as an invalid-input socket error.
std::expected<void, corvana_core::SendError> check_frame(std::span<const std::uint8_t> frame);

// The text of a node for the send and receive logs: tag and attributes, addresses as their
// log-safe fingerprints, byte and text content as sizes. Never the content itself.
std::string log_text(const corvana_binary::Node& node);

// The sender task's queue is gone, or it dropped the frame without an answer: a socket error
// with the text "sender task channel closed unexpectedly", which counts as a disconnect.
corvana_core::SendError channel_closed();
// The socket's answer for a frame it could not write.
corvana_core::SendError from_socket(corvana_transport::Error error);

}  // namespace corvana::node_io
