# Installation: the library with its headers, the skcomm program, a CMake package
# (find_package(skcomm) gives skcomm::skcomm) and a pkg-config file (skcomm.pc); with the
# widgets, the program skcomm-term, libskcomm-widgets with its headers, the package's component
# "widgets" (find_package(skcomm COMPONENTS widgets) gives skcomm::widgets) and
# skcomm-widgets.pc.
#
# Headers keep the source layout under <prefix>/include/skcomm, which is the include directory
# users get, so `#include "core/SkComm.h"` works for them as it does inside the library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SKCOMM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/skcomm)
set(SKCOMM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/skcomm)

target_include_directories(skcomm PUBLIC $<INSTALL_INTERFACE:${SKCOMM_INSTALL_INCLUDEDIR}>)

# Every header of the library's layers: the public ones and all they include. The visual
# layer's headers (framework/gui/, terminal/) come with the widgets library; its private
# headers (Qt's types, used inside the library only) are not installed.
foreach(layer platform framework core components transfer)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/
    DESTINATION ${SKCOMM_INSTALL_INCLUDEDIR}/${layer}
    COMPONENT devel
    FILES_MATCHING PATTERN "*.h"
    PATTERN "gui" EXCLUDE)
endforeach()
if(SKCOMM_BUILD_WIDGETS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/gui/
    DESTINATION ${SKCOMM_INSTALL_INCLUDEDIR}/framework/gui
    COMPONENT devel
    FILES_MATCHING PATTERN "*.h"
    PATTERN "private" EXCLUDE)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/terminal/
    DESTINATION ${SKCOMM_INSTALL_INCLUDEDIR}/terminal
    COMPONENT devel
    FILES_MATCHING PATTERN "*.h")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/controls/
    DESTINATION ${SKCOMM_INSTALL_INCLUDEDIR}/controls
    COMPONENT devel
    FILES_MATCHING PATTERN "*.h")
  target_include_directories(skcomm_widgets PUBLIC
    $<INSTALL_INTERFACE:${SKCOMM_INSTALL_INCLUDEDIR}>)
  install(TARGETS skcomm_widgets EXPORT skcommWidgetsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(EXPORT skcommWidgetsTargets
    NAMESPACE skcomm::
    FILE skcommWidgetsTargets.cmake
    DESTINATION ${SKCOMM_INSTALL_CMAKEDIR}
    COMPONENT devel)
endif()

install(TARGETS skcomm EXPORT skcommTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The program finds the library next to it in the installed tree (bin/../lib), wherever the
# tree is placed.
file(RELATIVE_PATH SKCOMM_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(skcomm_app PROPERTIES INSTALL_RPATH "$ORIGIN/${SKCOMM_BIN_TO_LIB}")
install(TARGETS skcomm_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(SKCOMM_BUILD_WIDGETS)
  set_target_properties(skcomm_term_app PROPERTIES INSTALL_RPATH "$ORIGIN/${SKCOMM_BIN_TO_LIB}")
  install(TARGETS skcomm_term_app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

install(EXPORT skcommTargets
  NAMESPACE skcomm::
  FILE skcommTargets.cmake
  DESTINATION ${SKCOMM_INSTALL_CMAKEDIR}
  COMPONENT devel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/skcommConfig.cmake.in
  ${PROJECT_BINARY_DIR}/skcommConfig.cmake
  INSTALL_DESTINATION ${SKCOMM_INSTALL_CMAKEDIR})
# The soname changes with the major version, so only the same major version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/skcommConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/skcommConfig.cmake
  ${PROJECT_BINARY_DIR}/skcommConfigVersion.cmake
  DESTINATION ${SKCOMM_INSTALL_CMAKEDIR}
  COMPONENT devel)

# pkg-config: every path relative to the file's own folder, so the file is right wherever the
# tree is installed (cmake --install --prefix) or moved.
file(RELATIVE_PATH SKCOMM_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" SKCOMM_PC_TO_PREFIX "${SKCOMM_PC_TO_PREFIX}")
file(RELATIVE_PATH SKCOMM_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH SKCOMM_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/skcomm.pc.in ${PROJECT_BINARY_DIR}/skcomm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/skcomm.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT devel)
if(SKCOMM_BUILD_WIDGETS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/skcomm-widgets.pc.in
    ${PROJECT_BINARY_DIR}/skcomm-widgets.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/skcomm-widgets.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT devel)
endif()
