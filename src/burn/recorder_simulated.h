#pragma once
// Simulated recorders for tests and demos, described by an INI file (one
// key per line; every key but count may be left out):
//
//   [Recorders]
//   count=1
//   [Recorder0]
//   vendor=VELMORA  product=SIM DVD+R  revision=1.00
//   address=0:1:0:0          port:bus:target:lun (byte 0 is the index)
//   device=/dev/sim0         default "sim:<index>"
//   media_type=13            a media type code; 14 makes test_unit_ready fail
//   blank=1  used=0  free=4706074624   bytes
//   nwa=0                    default 0 when blank, else used / 2048
//   is_dvd=0                 what the table of contents says
//   max_write_speed=5000  max_read_speed=22160   KB/s
//   refused_speeds=2770,4155 write speeds set_speeds refuses
//   label=MY DISC
//   media_formats=0,0,0,0,0,0,1,0,1,0
//   track_at_once=1  opc=1   supported write mode and calibration
//   burn_file=/tmp/disc.bin  where a burn writes the image (an erase empties it)
//   corrupt_read_back=1      reading back returns altered bytes
//   fail=SetSpeeds  fail_number=7  fail_status=4660  fail_text=...
//                            the operation that fails, by the name the log
//                            quotes it with (also Create, Blank, ...)

#include "burn/recorder.h"

#include <memory>
#include <string>

namespace velmora {

std::unique_ptr<RecorderBackend> make_simulated_backend(const std::string& ini_file);

} // namespace velmora
