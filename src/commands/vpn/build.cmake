# Addresses of the three built-in servers: deployment data, set per build.
set(VELMORA_SERVER_IP_HK "203.0.113.11" CACHE STRING "Address of edge-hk-1")
set(VELMORA_SERVER_IP_SG "203.0.113.12" CACHE STRING "Address of edge-sg-1")
set(VELMORA_SERVER_IP_JP "203.0.113.13" CACHE STRING "Address of edge-jp-1")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/commands/vpn/vpn_commands.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
  VELMORA_SERVER_IP_HK="${VELMORA_SERVER_IP_HK}"
  VELMORA_SERVER_IP_SG="${VELMORA_SERVER_IP_SG}"
  VELMORA_SERVER_IP_JP="${VELMORA_SERVER_IP_JP}")
