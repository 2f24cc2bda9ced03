# The public-IP echo service that check_public_ip asks (its root answers GET
# with the caller's address as text): deployment data, set per build.
set(VELMORA_PUBLIC_IP_URL "https://api.ipify.org/" CACHE STRING "Public-IP echo service of check_public_ip")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/commands/system/http_bridge.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELMORA_PUBLIC_IP_URL="${VELMORA_PUBLIC_IP_URL}")

# A whole-app test build points it at its own backend: `target` gets a strong
# definition of the setting.
function(velmora_public_ip_url target url)
  set(src ${CMAKE_BINARY_DIR}/generated/${target}_public_ip_url.cpp)
  file(GENERATE OUTPUT ${src}
    CONTENT "// Generated: the public-IP echo service of this test build.\nextern \"C\" const char velmora_public_ip_url[] = \"${url}\";\n")
  target_sources(${target} PRIVATE ${src})
endfunction()
