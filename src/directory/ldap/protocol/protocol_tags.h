// The identifier octets of the LDAP protocol operations and of the message parts shared by the
// request encoders and the response decoder.
#pragma once

#include <cstdint>

#include "directory/ldap/protocol/ber_writer.h"

namespace directory::ldap::protocol_tag {

inline constexpr std::uint8_t bind_request = ber_tag::application_constructed(0);
inline constexpr std::uint8_t bind_response = ber_tag::application_constructed(1);
inline constexpr std::uint8_t search_request = ber_tag::application_constructed(3);
inline constexpr std::uint8_t search_result_entry = ber_tag::application_constructed(4);
inline constexpr std::uint8_t search_result_done = ber_tag::application_constructed(5);
inline constexpr std::uint8_t search_result_reference = ber_tag::application_constructed(19);
inline constexpr std::uint8_t extended_request = ber_tag::application_constructed(23);
inline constexpr std::uint8_t extended_response = ber_tag::application_constructed(24);
inline constexpr std::uint8_t intermediate_response = ber_tag::application_constructed(25);

inline constexpr std::uint8_t controls = ber_tag::context_constructed(0);

}  // namespace directory::ldap::protocol_tag
