# The local HTTPS ad server core (cpp-httplib on 127.0.0.1, its own CA made at start) with the
# MP4 and zip writers: one static library that the test suites and the demo ad server link.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The zip writer deflates with zlib (the kit itself reads archives through libzip).
find_package(ZLIB REQUIRED)
set(VELANTRIX_SERVER_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MP4Files.cpp)
add_library(velantrix_servercore STATIC ${VELANTRIX_SERVER_CORE_SOURCES})
target_include_directories(velantrix_servercore PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velantrix_servercore
  PUBLIC velantrix_platform PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
