# The installed library: what libqwrlib.so exports, its version, and what
# `cmake --install` puts into a prefix (the shared library, the exported
# headers under include/qwrlib, the CGI programs, a CMake package
# configuration and a pkg-config file). Included at the end of the top-level
# CMakeLists.txt, after the library and tool targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ---- exported symbols --------------------------------------------------------
# Every object the shared library is built from is compiled with hidden
# symbols; only what include/ marks QWR_API (include/qwrExport.h) is exported.
# The object libraries are found from the shared library itself (its
# $<TARGET_OBJECTS:...> sources and the object libraries it links), so a new
# object library joins without a change here. The static archive for the
# tests shares those objects; hidden symbols link statically as before.
set(_qwr_object_libs "")
get_target_property(_qwr_sources qwrlib SOURCES)
foreach(_item IN LISTS _qwr_sources)
  if(_item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
    list(APPEND _qwr_object_libs ${CMAKE_MATCH_1})
  endif()
endforeach()
get_target_property(_qwr_links qwrlib LINK_LIBRARIES)
foreach(_item IN LISTS _qwr_links)
  if(TARGET "${_item}")
    get_target_property(_type "${_item}" TYPE)
    if(_type STREQUAL "OBJECT_LIBRARY")
      list(APPEND _qwr_object_libs ${_item})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _qwr_object_libs)
if(NOT _qwr_object_libs)
  message(FATAL_ERROR "qwrlibInstall.cmake: found no object library that qwrlib is built from")
endif()
# A QWR_TESTS_SHARED build (the sanitizer build) compiles them visible, as
# its test programs link a shared library of the same objects and reach
# inside it: there libqwrlib.so exports every symbol.
if(NOT QWR_TESTS_SHARED)
  set_target_properties(qwrlib ${_qwr_object_libs} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endif()
# The standard library's templates keep default visibility in every object;
# their instantiations are kept out by the version script.
target_link_options(qwrlib PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/qwrlib.map")
set_property(TARGET qwrlib APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/qwrlib.map)

# ---- the shared library --------------------------------------------------------
set_target_properties(qwrlib PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME qwrlib)
# Clients see the exported headers: the source folder in this build, the
# installed folder from the package.
set(QWR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qwrlib)
set_property(TARGET qwrlib PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>"
  "$<INSTALL_INTERFACE:${QWR_INSTALL_INCLUDEDIR}>")

# ---- what is installed ---------------------------------------------------------
install(TARGETS qwrlib EXPORT qwrlibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${QWR_INSTALL_INCLUDEDIR})

# The CGI programs find the library next to them (bin/../lib) wherever the
# prefix is moved.
set(QWR_CGI_PROGRAMS qwaxLoadIndex qwaxLoadSignal)
file(RELATIVE_PATH _qwr_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(${QWR_CGI_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${_qwr_bin_to_lib}")
install(TARGETS ${QWR_CGI_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# find_package(qwrlib) gives the imported target qwrlib::qwrlib.
set(QWR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qwrlib)
install(EXPORT qwrlibTargets NAMESPACE qwrlib:: DESTINATION ${QWR_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qwrlibConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qwrlibConfig.cmake INSTALL_DESTINATION ${QWR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qwrlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qwrlibConfig.cmake ${CMAKE_BINARY_DIR}/qwrlibConfigVersion.cmake
  DESTINATION ${QWR_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from where qwrlib.pc lies, so the file
# stays right under any prefix given to `cmake --install --prefix`.
file(RELATIVE_PATH QWR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QWR_PC_TO_PREFIX "${QWR_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/qwrlib.pc.in ${CMAKE_BINARY_DIR}/qwrlib.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qwrlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The check of the package (scripts/check-install) in the normal build: a
# sanitizer build's library needs its runtime in every client.
if(QWR_TESTS AND NOT QWR_SANITIZE AND NOT QWR_FUZZ AND TARGET qwaxgen)
  add_test(NAME InstallAndBuildExample
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR} $<TARGET_FILE:qwaxgen>)
  set_tests_properties(InstallAndBuildExample PROPERTIES TIMEOUT 600)
endif()
