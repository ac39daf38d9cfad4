# `cmake --install`: the library, its public headers under include/m3ua/, m3ua.pc and the CMake
# package (`find_package(m3ua)` gives m3ua::m3ua). Both descriptions find the prefix from the
# folder they lie in, so they hold wherever the prefix is given: at configure time, as
# `cmake --install --prefix`, or under DESTDIR.
include(CMakePackageConfigHelpers)

install(TARGETS m3ua EXPORT m3uaTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/m3ua DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(m3ua_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/m3ua)
install(EXPORT m3uaTargets NAMESPACE m3ua:: DESTINATION ${m3ua_cmake_dir})
configure_package_config_file(cmake/m3uaConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/m3uaConfig.cmake
                              INSTALL_DESTINATION ${m3ua_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/m3uaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/m3uaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/m3uaConfigVersion.cmake
        DESTINATION ${m3ua_cmake_dir})

# pkg-config: the prefix as a path from the .pc file's folder (${pcfiledir}) up to it; an
# absolute library folder leaves nothing to relocate.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(m3ua_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH m3ua_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" m3ua_pc_up "${m3ua_pc_up}")
  set(m3ua_pc_prefix "\${pcfiledir}/${m3ua_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(m3ua_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(m3ua_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/m3ua.pc.in ${CMAKE_CURRENT_BINARY_DIR}/m3ua.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/m3ua.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
