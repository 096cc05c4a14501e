# Installs the build into PREFIX, checks that both programs, the desktop
# entry, the two icons, the manual pages and the bash completion are in their
# places, that the entry names an installed program and icon, and that
# desktop-file-validate (when VALIDATE names it) accepts the entry.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(entry "${PREFIX}/${DATADIR}/applications/eprom-emulator.desktop")
foreach(file
    "${BINDIR}/eprom-emulator"
    "${BINDIR}/eprom-load"
    "${DATADIR}/applications/eprom-emulator.desktop"
    "${DATADIR}/mime/packages/eprom-emulator.xml"
    "${DATADIR}/icons/hicolor/scalable/apps/eprom-emulator.svg"
    "${DATADIR}/icons/hicolor/32x32/apps/eprom-emulator.png"
    "${MANDIR}/man1/eprom-load.1.gz"
    "${MANDIR}/man1/eprom-emulator.1.gz"
    "${DATADIR}/bash-completion/completions/eprom-load")
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${entry}" exec REGEX "^Exec=")
file(STRINGS "${entry}" icon REGEX "^Icon=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
string(REGEX REPLACE "^Icon=" "" icon "${icon}")
if(NOT EXISTS "${PREFIX}/${BINDIR}/${exec}")
  message(FATAL_ERROR "the entry starts '${exec}', which is not installed")
endif()
if(NOT EXISTS "${PREFIX}/${DATADIR}/icons/hicolor/32x32/apps/${icon}.png")
  message(FATAL_ERROR "the entry names the icon '${icon}', which is not installed")
endif()

if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(status OR report)
    message(FATAL_ERROR "desktop-file-validate: ${report}")
  endif()
else()
  message(WARNING "desktop-file-validate not found: the entry was not validated")
endif()
