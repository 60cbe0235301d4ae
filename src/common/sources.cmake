# What every subsystem shares: the error type, the stop request, checked
# arithmetic (headers), files written whole or not at all, the tree output,
# the audio frame headers, the ISO 639-2 codes, the INI reader (settings, language
# files, the simulated recorders), the JSON string writer, and the one file of
# platform calls (platform_file.cpp).
# (One list for the programs' build and the fuzz build.)
set(velmora_common_sources
    platform_file.cpp
    new_file.cpp
    tree_output.cpp
    audio_frame.cpp
    ts_sections.cpp
    iso639.cpp
    ini_file.cpp
    json_text.cpp
    pooled_thread.cpp
    avc_sps.cpp
    disc_video.cpp)
list(TRANSFORM velmora_common_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
