# The application shell.
# (One list for the programs' build and the fuzz build.)
set(velmora_app_sources
    application.cpp
    command_line.cpp
    folders.cpp
    language.cpp
    log.cpp
    memory_reuse.cpp
    settings.cpp)
list(TRANSFORM velmora_app_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
