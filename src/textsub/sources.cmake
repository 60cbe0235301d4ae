# Text subtitles: the readers of SRT, ASS, SSA and WebVTT, their text
# encodings, and the track the renderer takes.
# (One list for the programs' build and the fuzz build.)
set(velmora_textsub_sources
    ass_reader.cpp
    cue_times.cpp
    reader_parts.cpp
    srt_reader.cpp
    subtitle_file.cpp
    subtitle_language.cpp
    subtitle_style.cpp
    text_encoding.cpp
    text_track.cpp
    webvtt_reader.cpp)
list(TRANSFORM velmora_textsub_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
