# libprotobuf classes generated from the protocol definition: the independent
# oracle of the codec tests and of the reply fuzz target.
if(NOT TARGET vpn_pb_oracle)
  find_package(Protobuf REQUIRED)
  set(VPN_PB_OUT ${CMAKE_BINARY_DIR}/generated/vpn_pb)
  file(MAKE_DIRECTORY ${VPN_PB_OUT})
  add_custom_command(
    OUTPUT ${VPN_PB_OUT}/vpndaemon.pb.cc ${VPN_PB_OUT}/vpndaemon.pb.h
    COMMAND protobuf::protoc -I ${CMAKE_SOURCE_DIR}/proto --cpp_out=${VPN_PB_OUT}
            ${CMAKE_SOURCE_DIR}/proto/vpndaemon.proto
    DEPENDS ${CMAKE_SOURCE_DIR}/proto/vpndaemon.proto
    COMMENT "protoc vpndaemon.proto (test oracle)")
  add_library(vpn_pb_oracle STATIC ${VPN_PB_OUT}/vpndaemon.pb.cc)
  target_include_directories(vpn_pb_oracle SYSTEM PUBLIC ${VPN_PB_OUT})
  target_link_libraries(vpn_pb_oracle PUBLIC protobuf::libprotobuf)
  target_compile_options(vpn_pb_oracle PRIVATE -w)
endif()
