# Rewrites the ".version" line of a PTX file: cmake -DIN= -DOUT= -DVERSION= -P ptx_version.cmake
file(READ ${IN} ptx)
string(REGEX REPLACE "\n\\.version [0-9]+\\.[0-9]+\n" "\n.version ${VERSION}\n" ptx "${ptx}")
if(NOT ptx MATCHES "\n\\.version ${VERSION}\n")
  message(FATAL_ERROR "no .version line in ${IN}")
endif()
file(WRITE ${OUT} "${ptx}")
