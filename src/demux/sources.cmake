# Input analysis.
# (One list for the programs' build and the fuzz build.)
set(velmora_demux_sources
    bit_reader.cpp
    block_reader.cpp
    decode_times.cpp
    demuxer.cpp
    es_avc.cpp
    es_dolby.cpp
    es_dts.cpp
    es_mpeg2.cpp
    es_parsers.cpp
    es_vc1.cpp
    input_reader.cpp
    media_source.cpp
    mkv_attachments.cpp
    mkv_blocks.cpp
    mkv_chapters.cpp
    mkv_demuxer.cpp
    mkv_text_tracks.cpp
    mp4_demuxer.cpp
    payload_details.cpp
    pes_packet.cpp
    pgs_demuxer.cpp
    probe.cpp
    ps_demuxer.cpp
    stream_details.cpp
    ts_demuxer.cpp
    ts_packet.cpp
    ts_psi.cpp
    vobsub_idx.cpp
    mkv_avc.cpp
    mkv_block_frames.cpp
    mkv_frame_lengths.cpp
    ts_followed_pmt.cpp
    ts_pcr_seek.cpp
    ts_table_scan.cpp)
list(TRANSFORM velmora_demux_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
