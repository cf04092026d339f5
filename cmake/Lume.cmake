# Helpers shared by every folder of the tree.

# lume_kernels(<header> ...)
#   Declares one-source kernel headers. Each header is compiled once on the
#   CPU (by the .cpp that includes it, which registers the CPU bodies) and is
#   included into the generated GPU module source, in the order declared.
function(lume_kernels)
  foreach(h ${ARGN})
    get_filename_component(abs ${h} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY LUME_KERNEL_HEADERS ${abs})
  endforeach()
endfunction()

# lume_core_sources(<source> ...)
#   Adds sources of the calling folder to the core library.
function(lume_core_sources)
  foreach(s ${ARGN})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_sources(tandrell_core PRIVATE ${abs})
  endforeach()
endfunction()

# lume_link_core(<target>)
#   Links the core library whole into a module, a test or a tool.
function(lume_link_core target)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tandrell_core>")
  if(TARGET tandrell_gpu_images)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tandrell_gpu_images>")
  endif()
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

if(WIN32)
  include(LumeWindows)
endif()
