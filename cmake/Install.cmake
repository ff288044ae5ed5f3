# Install rules: headers, both libraries, the kit's resources, a CMake package
# (find_package(Velantrix CONFIG) gives velantrix::velantrix) and velantrix.pc.
include(CMakePackageConfigHelpers)

set(VELANTRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velantrix)

# The kit's public headers, the platform layer's (they include it and a host pumps its main
# run loop and sets its settings), and the generated version header.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velantrix ${PROJECT_SOURCE_DIR}/platform/include/platform
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/generated/velantrix/Version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velantrix)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/Resources/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velantrix/Resources)

install(TARGETS velantrix velantrix_platform_installed EXPORT VelantrixTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT VelantrixTargets NAMESPACE velantrix:: DESTINATION ${VELANTRIX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelantrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelantrixConfig.cmake INSTALL_DESTINATION ${VELANTRIX_CMAKE_DIR})
# 0.x: a new minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelantrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VelantrixConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelantrixConfigVersion.cmake
        DESTINATION ${VELANTRIX_CMAKE_DIR})

# pkg-config: a host's cflags name the kit's include folder only. The public headers need
# nlohmann-json, so that one is required; the libraries the kit links (some of which bring
# include folders of their own, whose headers could shadow the host's) are named by their link flags alone,
# taken from their pkg-config files here. With static libraries a host links them outright;
# shared libraries carry them and need them only for a static link.
set(VELANTRIX_PC_LINKED "libcurl, openssl, icu-uc, icu-i18n, libzip>=1.7, zlib, uuid")
string(REPLACE "," "" velantrix_pc_linked_modules "${VELANTRIX_PC_LINKED}")
separate_arguments(velantrix_pc_linked_modules UNIX_COMMAND "${velantrix_pc_linked_modules}")
pkg_check_modules(VELANTRIX_PC_DEPS REQUIRED QUIET ${velantrix_pc_linked_modules})
list(JOIN VELANTRIX_PC_DEPS_LDFLAGS " " VELANTRIX_PC_LINKED_LIBS)
set(VELANTRIX_PC_SYSTEM_LIBS "-pthread")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND VELANTRIX_PC_SYSTEM_LIBS " -l${lib}")
endforeach()
set(VELANTRIX_PC_REQUIRES "nlohmann_json >= 3.11")
set(VELANTRIX_PC_REQUIRES_PRIVATE "")
if(BUILD_SHARED_LIBS)
  set(VELANTRIX_PC_LIBS "-pthread")
  set(VELANTRIX_PC_LIBS_PRIVATE "${VELANTRIX_PC_LINKED_LIBS} ${VELANTRIX_PC_SYSTEM_LIBS}")
else()
  set(VELANTRIX_PC_LIBS "${VELANTRIX_PC_LINKED_LIBS} ${VELANTRIX_PC_SYSTEM_LIBS}")
  set(VELANTRIX_PC_LIBS_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velantrix.pc.in ${PROJECT_BINARY_DIR}/package/velantrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velantrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed library looks for its resources where this build was told it would be
# installed; an install elsewhere (cmake --install --prefix) would leave them unfound.
install(CODE "
  if(NOT \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(WARNING \"The kit was configured for the prefix ${CMAKE_INSTALL_PREFIX} and looks for its resources in ${VELANTRIX_INSTALLED_RESOURCES_DIR}; configure with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} or set VELANTRIX_RESOURCES_DIR at run time.\")
  endif()")
