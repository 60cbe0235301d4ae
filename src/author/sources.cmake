# Blu-ray authoring, with the DVB and text subtitle conversions and the arrival scheduler.
# (One list for the programs' build and the fuzz build.)
set(velmora_author_sources
    audio_conversion.cpp
    audio_converter.cpp
    audio_reframe.cpp
    author.cpp
    bdav_muxer.cpp
    bdav_packets.cpp
    bdav_stamps.cpp
    bdav_streams.cpp
    clip_info_clpi.cpp
    clip_writer.cpp
    clock_splice.cpp
    disc_fit.cpp
    index_bdmv.cpp
    movie_object_bdmv.cpp
    playlist_mpls.cpp
    remux.cpp
    stamp_repair.cpp
    text_streams.cpp
    title_parts.cpp
    title_playlist.cpp
    ts_tables.cpp
    video_encoder.cpp
    video_encoding.cpp
    video_rework.cpp
    dvb_subtitles/dvd_spu.cpp
    dvb_subtitles/pg_display_set.cpp
    dvb_subtitles/subtitle_conversion.cpp
    dvb_subtitles/subtitle_decoder.cpp
    text_subtitles/pg_quantise.cpp
    text_subtitles/text_subtitle_conversion.cpp
    arrival/arrival_scheduler.cpp
    arrival/presentation_check.cpp)
list(TRANSFORM velmora_author_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
