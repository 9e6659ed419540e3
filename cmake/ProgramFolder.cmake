# The program folder: the stitching application and everything it finds
# beside itself by name (core/program_folder_files.h): the programs it starts,
# the modules it loads, the suite's libraries and its data. It is laid out
# here alone, alike in the build tree (build/app, where ./build.sh run starts
# the program) and in an installation (<prefix>/lib/fendrake, with commands
# in <prefix>/bin and desktop entries in <prefix>/share). Programs and
# libraries find the suite's libraries beside themselves ($ORIGIN), so a
# folder that is installed, copied or moved runs where it lies.
#
# Every shared library of fendrake_library joins the folder; a program joins
# with fendrake_program_folder(<target>), data with
# fendrake_program_folder_data(...). The target program_folder (part of the
# default build) stands for all of it.

set(FENDRAKE_PROGRAM_FOLDER ${PROJECT_BINARY_DIR}/app)
set(FENDRAKE_INSTALL_FOLDER lib/fendrake CACHE STRING "The program folder below the installation prefix")
# The folders the program folder lies in, built and installed (relative to
# the prefix; "." when the program folder lies in the prefix itself): what
# lies beside the program folder (the tutorial) is found from its parent.
get_filename_component(FENDRAKE_PROGRAM_PARENT ${FENDRAKE_PROGRAM_FOLDER} DIRECTORY)
string(REGEX REPLACE "/+$" "" _install_folder "${FENDRAKE_INSTALL_FOLDER}")
get_filename_component(FENDRAKE_INSTALL_PARENT "${_install_folder}" DIRECTORY)
if(FENDRAKE_INSTALL_PARENT STREQUAL "")
  set(FENDRAKE_INSTALL_PARENT .)
endif()
add_custom_target(program_folder ALL)

# fendrake_program_folder(<target> [FILE_NAME <name>])
# A program, built into the folder under FILE_NAME (default: its target's
# name), the name its lookup asks for ("\\Drowsel.exe" is the program
# Drowsel); or a shared library of the suite. Both are installed into the
# folder. A library is built where its folder of the source tree builds
# (its tests load it there) and linked into the program folder under its
# file name: a test program that has loaded it from its build folder and
# loads it again by name from the program folder gets the same library, as a
# copy would not give.
function(fendrake_program_folder target)
  cmake_parse_arguments(ARG "" "FILE_NAME" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${FENDRAKE_PROGRAM_FOLDER}
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN")
    if(ARG_FILE_NAME)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_FILE_NAME})
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${FENDRAKE_INSTALL_FOLDER})
  elseif(type STREQUAL "SHARED_LIBRARY")
    # $ORIGIN first: in the program folder (through the link, whose folder
    # is the library's origin) the suite's libraries come from there. The
    # build folders after it serve the test programs, which load the
    # libraries where they are built.
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
    get_target_property(built_in ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT built_in)
      set(built_in ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    # A library of app/ is built in the folder itself.
    if(NOT built_in STREQUAL FENDRAKE_PROGRAM_FOLDER)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${FENDRAKE_PROGRAM_FOLDER}
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}>
                ${FENDRAKE_PROGRAM_FOLDER}/$<TARGET_FILE_NAME:${target}>)
    endif()
    install(TARGETS ${target} LIBRARY DESTINATION ${FENDRAKE_INSTALL_FOLDER})
  else()
    message(FATAL_ERROR "fendrake_program_folder: ${target} is neither a program nor a shared library")
  endif()
  add_dependencies(program_folder ${target})
endfunction()

# fendrake_program_folder_data(<target> [BESIDE] [INTO <subfolder>] [FILES <file> ...]
#                              [FOLDERS <folder> ...] [DEPENDS <targets>])
# A target that copies files, and the contents of folders, into the program
# folder or its subfolder INTO (folders only into a subfolder), after the
# targets DEPENDS that make them; installed alike. With BESIDE the subfolder
# lies beside the program folder, in its parent (build/<subfolder> beside
# build/app, <prefix>/lib/<subfolder> beside <prefix>/lib/fendrake): the
# program finds it by a path from that parent.
function(fendrake_program_folder_data target)
  cmake_parse_arguments(ARG "BESIDE" "INTO" "FILES;FOLDERS;DEPENDS" ${ARGN})
  if(ARG_FOLDERS AND NOT ARG_INTO)
    message(FATAL_ERROR "fendrake_program_folder_data: FOLDERS go into a subfolder (INTO)")
  endif()
  if(ARG_BESIDE AND NOT ARG_INTO)
    message(FATAL_ERROR "fendrake_program_folder_data: BESIDE names a subfolder (INTO)")
  endif()
  set(into ${FENDRAKE_PROGRAM_FOLDER})
  set(installed_into ${FENDRAKE_INSTALL_FOLDER})
  if(ARG_BESIDE)
    set(into ${FENDRAKE_PROGRAM_PARENT}/${ARG_INTO})
    set(installed_into ${FENDRAKE_INSTALL_PARENT})
  elseif(ARG_INTO)
    set(into ${FENDRAKE_PROGRAM_FOLDER}/${ARG_INTO})
  endif()
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${into})
  foreach(folder ${ARG_FOLDERS})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${folder} ${into})
  endforeach()
  foreach(file ${ARG_FILES})
    get_filename_component(name ${file} NAME)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${into}/${name})
    if(NOT ARG_INTO)
      install(FILES ${into}/${name} DESTINATION ${FENDRAKE_INSTALL_FOLDER})
    endif()
  endforeach()
  if(ARG_INTO)
    install(DIRECTORY ${into} DESTINATION ${installed_into})
  endif()
  add_custom_target(${target} ${commands})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  add_dependencies(program_folder ${target})
endfunction()

# fendrake_desktop_entry(<program target> ENTRY <name.desktop.in> ICON <name.svg> COMMAND <command>)
# The Linux counterpart of a start-menu shortcut, installed: the desktop
# entry (its @program@ and @icon@ become the installed program and icon),
# the icon in the hicolor theme, and <prefix>/bin/<command> leading to the
# program.
function(fendrake_desktop_entry target)
  cmake_parse_arguments(ARG "" "ENTRY;ICON;COMMAND" "" ${ARGN})
  get_filename_component(entry_name ${ARG_ENTRY} NAME_WLE)
  get_filename_component(icon_name ${ARG_ICON} NAME)
  set(icon_folder share/icons/hicolor/scalable/apps)
  install(FILES ${ARG_ICON} DESTINATION ${icon_folder})
  # The installed paths are known only when installing: cmake --install
  # --prefix chooses the prefix then.
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(program \"\${CMAKE_INSTALL_PREFIX}/${FENDRAKE_INSTALL_FOLDER}/$<TARGET_FILE_NAME:${target}>\")
    set(icon \"\${CMAKE_INSTALL_PREFIX}/${icon_folder}/${icon_name}\")
    message(STATUS \"Installing: \${root}/share/applications/${entry_name}\")
    configure_file(\"${ARG_ENTRY}\" \"\${root}/share/applications/${entry_name}\" @ONLY)
    message(STATUS \"Installing: \${root}/bin/${ARG_COMMAND}\")
    file(MAKE_DIRECTORY \"\${root}/bin\")
    file(CREATE_LINK \"../${FENDRAKE_INSTALL_FOLDER}/$<TARGET_FILE_NAME:${target}>\" \"\${root}/bin/${ARG_COMMAND}\"
         SYMBOLIC)
  ")
endfunction()
