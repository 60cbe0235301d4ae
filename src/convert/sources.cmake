# The audio converter: the conversion over its decoding and its AC-3 encoding.
# (One list for the programs' build and the fuzz build.)
set(velmora_convert_sources
    ffmpeg_audio_converter.cpp
    audio_decoding.cpp
    ac3_encoding.cpp)
list(TRANSFORM velmora_convert_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
