# Writes OUTPUT, a C++ source holding the PEM certificates of BUNDLE as the web roots that the TLS
# client trusts. Run at build time so that an updated ca-certificates package is picked up.
file(READ "${BUNDLE}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates "${pem}")
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificate in ${BUNDLE}")
endif()
set(body "")
foreach(certificate IN LISTS certificates)
  # One raw literal per certificate keeps every literal small.
  string(APPEND body "    R\"pem(${certificate}\n)pem\"\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${BUNDLE} at build time; do not edit.
#include \"websocket/web_roots.h\"

namespace libp2p::websocket::detail {

std::string_view web_roots_pem() {
  static constexpr char pem[] =
${body}    \"\";
  return {pem, sizeof pem - 1};
}

std::size_t web_roots_count() { return ${count}; }

}  // namespace libp2p::websocket::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
