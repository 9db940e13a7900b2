# Runs at install time, once the launcher is in place under ${VARDEN_INSTALL_DIR}: links it into
# bin/ and writes its desktop entry, in the prefix actually installed to (cmake --install
# --prefix may differ from the configured one). Expects VARDEN_INSTALL_DIR (relative to the
# prefix) and VARDEN_DESKTOP_TEMPLATE.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# A relative link, so the installed tree can be moved as a whole.
file(MAKE_DIRECTORY "${prefix}/bin")
message(STATUS "Installing: ${prefix}/bin/VARDENLauncher")
file(CREATE_LINK "../${VARDEN_INSTALL_DIR}/VARDENLauncher" "${prefix}/bin/VARDENLauncher" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/bin/VARDENLauncher")

# The desktop entry names the launcher as the link in bin/ is found on the PATH, not by the
# prefix's path, so that it still starts the launcher once the tree has moved.
set(entry "${prefix}/share/applications/VARDENLauncher.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${VARDEN_DESKTOP_TEMPLATE}" "${entry}" COPYONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
