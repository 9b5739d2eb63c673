# Checks the include graph against the layers: a file may include headers of its own folder and
# of the folders its library links, never one above it or beside it. The program, the emulated
# PC and what the hosts share include no system header either: only the C++ library's, so that
# they build for every host (a browser's included).
#   cmake -DROOT=<source tree> -P check_layers.cmake
# Prints every edge found, folder to folder, and fails on the first file that breaks a layer.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()

# What each folder may include, itself first.
set(layer_text text)
set(layer_vga vga)
set(layer_pc pc vga text)
set(layer_screen screen pc vga text)
set(layer_appfile appfile screen pc vga text)
set(layer_forms forms appfile screen pc vga text)
set(layer_shell shell forms appfile screen pc vga text settings)
set(layer_term term pc vga text)
set(layer_host host term pc vga text)
# The BBS door: a POSIX host of its own for a caller, sharing the terminal host's raw modes.
set(layer_door door host term pc vga text)
set(layer_pixels pixels pc vga)
# The browser's host runs the program as the terminal host does, drawing with the pixels.
set(layer_web web shell forms appfile screen pc vga text term pixels)
set(layer_tools tools vga text)
# Around the program: the scripted host runs it in-process, apply-shot takes pictures on that host.
set(layer_scripted scripted shell forms appfile screen pc vga text host term)
set(layer_shot shot pixels scripted pc vga text)
# Single headers a folder may include beyond its layers: the cruncher knows the image codes.
set(extra_tools screen/crunch_codes.h)
# The executable's entry links the program, the host and the BBS door, and reads application
# files back through the forms.
set(layer_file_host/main.cpp host door term shell forms pc vga text)
# Folders whose files include no system header: a header of the C++ library has no ".h".
set(pure_folders text vga pc screen appfile forms shell term pixels)
# The command line answers --contact with the build's address.
set(layer_file_host/command_line.cpp host term pc vga text settings)

set(folders text vga pc screen appfile forms shell term host door pixels tools scripted shot web)
set(edges "")
set(failures "")
foreach(folder IN LISTS folders)
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    if(DEFINED layer_file_${file})
      set(allowed ${layer_file_${file}})
    else()
      set(allowed ${layer_${folder}})
    endif()
    list(FIND pure_folders ${folder} pure_at)
    if(NOT pure_at EQUAL -1)
      file(STRINGS ${ROOT}/${file} system_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]*\\.h>")
      foreach(line IN LISTS system_includes)
        string(REGEX REPLACE "^[^<]*<([^>]+)>.*$" "\\1" header "${line}")
        list(APPEND failures "${file} includes the system header <${header}>, but ${folder} is pure")
      endforeach()
    endif()
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX REPLACE "/.*$" "" target "${header}")
      list(APPEND edges "${folder} -> ${target}")
      list(FIND allowed ${target} at)
      list(FIND extra_${folder} ${header} extra_at)
      if(at EQUAL -1 AND extra_at EQUAL -1)
        list(JOIN allowed ", " may)
        list(APPEND failures "${file} includes ${header}, but ${folder} may include only: ${may}")
      endif()
    endforeach()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES edges)
list(SORT edges)
foreach(edge IN LISTS edges)
  message(STATUS "${edge}")
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Files that break the layers:\n  ${text}")
endif()
