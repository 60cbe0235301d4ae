# Disc checking.
# (One list for the programs' build and the fuzz build.)
set(velmora_check_sources
    bd_database.cpp
    disc_check.cpp
    disc_files.cpp
    stream_scan.cpp
    check_report.cpp
    picture_checks.cpp
    stream_checks.cpp)
list(TRANSFORM velmora_check_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
