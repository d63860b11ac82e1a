# Fails when a core source (every folder of src/ but platform/<os>/) includes
# an OS or toolkit header. The core is compiled without the toolkits' include
# folders, so GTK, GLib and WebKit fail to build there already; this catches
# the system headers that sit in the default include path.
#   cmake -DSOURCE_DIR=<src> -P check_core_includes.cmake
set(forbidden "^(gtk|gdk|gdk-pixbuf|glib|gio|webkit|webkit2|libsoup|X11|unicode|sys|windows|winsock2|pthread|unistd|fcntl|poll|signal|dlfcn|spawn)[/.]")
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
list(FILTER sources EXCLUDE REGEX "/platform/(linux|win32)/")
set(offences "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
    if(header MATCHES "${forbidden}")
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
      list(APPEND offences "${shown}: <${header}>")
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " shown)
  message(FATAL_ERROR "OS headers in the core:\n  ${shown}")
endif()
