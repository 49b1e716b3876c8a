# Run when installing: writes the desktop entry for the prefix being installed to and installs it.
# Given TAMSEL_DESKTOP_TEMPLATE (the .desktop.in file) and TAMSEL_DESKTOP_STAGE (a folder of the
# build tree for the file made here).
set(exec "${CMAKE_INSTALL_PREFIX}/bin/tamsel-gui")

# The Exec key's quoting: a path holding a reserved character goes between double quotes, with a
# backslash before each of " ` $ and \ inside them.
set(reserved " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
set(needs_quotes FALSE)
foreach(c IN LISTS reserved)
  string(FIND "${exec}" "${c}" at)
  if(NOT at EQUAL -1)
    set(needs_quotes TRUE)
  endif()
endforeach()
if(needs_quotes)
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
# Then the escapes of every string value of a desktop entry.
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")
set(TAMSEL_DESKTOP_EXEC "${exec}")

# One staging file per destination, so that installs to two places at once do not mix.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${TAMSEL_DESKTOP_STAGE}/${key}/quaverlyn.desktop")
configure_file("${TAMSEL_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${staged}")
