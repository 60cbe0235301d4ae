# The sub-commands (main.cpp is the program over them).
# (One list for the programs' build and the fuzz build.)
set(velmora_cli_sources
    cmd_author.cpp
    cmd_burn.cpp
    cmd_check.cpp
    cmd_devices.cpp
    cmd_erase.cpp
    cmd_image.cpp
    cmd_make.cpp
    cmd_probe.cpp
    disc_run.cpp
    progress_bar.cpp
    run_options.cpp)
list(TRANSFORM velmora_cli_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
