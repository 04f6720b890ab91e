/*
 * Turns the command line's arguments into one CliOptions, and holds the two help texts. The
 * arguments are walked once from left to right, along one of two paths chosen by the first of
 * them, and values are read by small strict parsers that refuse anything left over. What is wrong
 * is raised as CliUsageError, so a caller gets either a consistent set of options or none. Rules
 * between options wait until the walk is over, because options may come in any order. The quality
 * is turned into its single choices last of all, and RunConvert does the same again for each
 * quality it tries under a size budget.
 */
#include "app/cli/CliOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/road/RunOptions.h"
#include "platform/PrintableName.h"

namespace kelvane {

namespace {

// Numbers are read in 64 bits, so that one too large for the settings' 32 bits is told apart
// from one that is not a number at all.
std::int32_t parseInt(const std::string& text, const std::string& what) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" are refused while "-5" is
  // read.
  const auto r = std::from_chars(text.data(), end, v);
  // A number too large even for 64 bits passes this test: from_chars still moves past all its
  // digits, so r.ptr is end. "12abc" stops at the a and is refused here.
  if (text.empty() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) ||
      r.ptr != end) {
    throw CliUsageError(what + " needs a whole number, not \"" + PrintableName(text) + "\"");
  }
  // r.ec has to be tested beside v, because from_chars leaves v at 0 when the number overflows 64
  // bits.
  if (r.ec == std::errc::result_out_of_range || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    // By now text is digits with at most a minus in front, so it is printed as it stands, without
    // PrintableName.
    throw CliUsageError(what + " " + text + " is out of range: numbers go from -2147483648 to " +
                        "2147483647");
  }
  return static_cast<std::int32_t>(v);
}

// Empty parts are kept: n separators give n + 1 parts, and an empty text gives one empty part. So
// "5:" becomes "5" and "", and parseInt then refuses the second.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    // At the last part at is npos; at - start is then larger than what remains, and substr stops
    // at the end of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos)
      break;
    // After a separator at the very end, start equals the text's size, which find and substr both
    // accept; the next round adds an empty part and ends.
    start = at + 1;
  }
  return parts;
}

// Reads a half-open range of whole numbers: "10:20" as frames is the ten frames 10 to 19. It
// serves seconds as well. The upper end is not compared with the film's length, since no film is
// open yet.
FrameRange parseRange(const std::string& text, const std::string& option) {
  const auto parts = split(text, ':');
  if (parts.size() != 2)
    throw CliUsageError(option + " takes FROM:TO, not \"" + PrintableName(text) + "\"");
  FrameRange r{parseInt(parts[0], option), parseInt(parts[1], option)};
  if (r.From < 0 || r.To < 0)
    throw CliUsageError(option + " cannot be negative");
  // Equal ends are refused too: "5:5" holds nothing, as TO is not included.
  if (r.To <= r.From) {
    throw CliUsageError(option + " " + text +
                        " is empty: TO must be above FROM, so no frame would be taken");
  }
  return r;
}

// A size in bytes: a whole or decimal number with k, M or G (powers of 1000, so that a
// budget in megabytes is never exceeded), or Ki, Mi, Gi (powers of 1024); a B may follow.
std::uint64_t parseSize(const std::string& text, const std::string& option) {
  std::string number = text;
  // The B goes first so that the unit becomes the end of the text: "10MiB" turns into "10Mi", then
  // 10 with the unit 1048576. A lone "B" leaves nothing and is refused below.
  if (!number.empty() && (number.back() == 'B' || number.back() == 'b'))
    number.pop_back();
  double unit = 1;
  // Cuts the unit s off number and sets the factor, when number ends in it. Something must remain
  // before the unit, so a bare "M" is left whole and fails as a number.
  const auto suffix = [&](const char* s, double u) {
    const std::string tail(s);
    if (number.size() > tail.size() &&
        number.compare(number.size() - tail.size(), tail.size(), tail) == 0) {
      number.resize(number.size() - tail.size());
      unit = u;
      return true;
    }
    return false;
  };
  // The chain stops at the first unit that matches, so one unit at most is cut: "10kM" becomes
  // "10k", and the k left over is refused below. Capital and small letters count for Ki, Mi and
  // Gi; "10ki" is refused.
  suffix("Ki", 1024.0) || suffix("Mi", 1048576.0) || suffix("Gi", 1073741824.0) ||
      suffix("k", 1e3) || suffix("K", 1e3) || suffix("M", 1e6) || suffix("m", 1e6) ||
      suffix("G", 1e9) || suffix("g", 1e9);
  double v = 0;
  const char* end = number.data() + number.size();
  const auto r = std::from_chars(number.data(), end, v);
  // Written as !(v > 0) so that "nan" is refused along with zero and negative sizes. "inf" gets
  // through here and is stopped by the upper limit below.
  if (number.empty() || r.ec != std::errc() || r.ptr != end || !(v > 0)) {
    throw CliUsageError(option + " takes a size such as 10M, 500k or 2000000, not \"" +
                        PrintableName(text) + "\"");
  }
  // Rounded down, so the budget is not raised above what was asked: "1.5Ki" is 1536 bytes, and
  // "0.5k" is 500, below the lower limit. Up to 1e15 a double holds whole numbers exactly, so the
  // cast loses nothing.
  const double bytes = std::floor(v * unit);
  // The smallest GIF of one frame is some tens of bytes; a budget under 1 kB fits nothing.
  if (bytes < 1000 || bytes > 1e15)
    throw CliUsageError(option + " must be between 1k and 1000T bytes");
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace

// Overwrites the settings in o that a quality decides, except those marked as given. The marks and
// o.Quality stay untouched. The quality is a double because the search for a size may try values
// between whole numbers.
void ApplyQuality(CliOptions& o, double quality) {
  // The quality's choices are the app's; on the command line an option given wins.
  TRunOptions q;
  SetQuality(q, quality);
  // FollowDrift goes with the palette: a --palette given keeps both from being changed by the
  // quality.
  if (!o.PaletteGiven) {
    o.Palette = q.Palette;
    o.FollowDrift = q.FollowDrift;
  }
  if (!o.DitherGiven)
    o.Dither = q.Dither;
  if (!o.LossyGiven)
    o.Lossy = q.Lossy;
  // These three have no mark of having been given, so the quality's values replace whatever o
  // held.
  o.DitherStrength = q.DitherStrength;
  o.Optimize = q.Optimize;
  o.Stillness = q.Stillness;
}

// The limits in this text are typed out, not taken from the checks in ParseCliOptions, so a limit
// has to be changed in both places. The figures at the end follow from the two formulas above
// them: for Q 70, 0.3 + 0.04 x 30 = 1.5 and 0.1 x 30 = 3.
std::string CliHelpText() {
  // The GNU layout ("or:" for a second form, an "Options:" heading), which help2man reads
  // to make the manual page.
  return "Usage: kelvane-cli FILM [options]\n"
         "  or:  kelvane-cli info FILE.gif [--json] [--extract DIR [--force] [--composed]]\n"
         "Turns a video film into an animated GIF.\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE      GIF to write (default: the film's name with .gif, here);\n"
         "                         - writes it to standard output\n"
         "      --frames FROM:TO   take frames FROM up to TO (TO not included)\n"
         "      --seconds FROM:TO  take the frames between these seconds of the film\n"
         "      --step N           film frames per capture, 1 to 6 (1 takes every frame)\n"
         "      --colors N         256, 16, 4 or 2 colours\n"
         "      --size WxH         GIF size in pixels (default: the capture rectangle's)\n"
         "      --rect L,T,R,B     part of the picture to capture (R and B exclusive)\n"
         "      --loop[=COUNT]     how often the GIF plays again: COUNT 0 (the default) for\n"
         "                         ever, at most 30000; none plays it once\n"
         "      --no-loop          the same as --loop none\n"
         "      --delay film|MS|none  how long each frame shows: the film's own timing\n"
         "                         (the default), MS milliseconds, or none (no delay);\n"
         "                         delays are kept in hundredths of a second\n"
         "      --palette KIND     colours of each frame: popularity (default), median-cut,\n"
         "                         refined (moved to the means of the frame's colours),\n"
         "                         film (one refined palette for the whole GIF), scenes\n"
         "                         (a refined palette renewed when the film drifts from it)\n"
         "                         or changes (with --optimize: each frame's palette made\n"
         "                         from the pixels it changes; still pixels stay as shown)\n"
         "      --dither KIND      none (default), ordered, diffusion or smooth (a diffusion\n"
         "                         that leaves flat and still areas clean)\n"
         "      --optimize         write only the part of each frame that changed\n"
         "      --quality N        1 to 100: one knob for palette, dither, still pixels and\n"
         "                         lossy compression together (implies --optimize and the\n"
         "                         film palette unless --palette says otherwise); 100 is\n"
         "                         exact, lower is smaller (see Quality below)\n"
         "      --lossy N          let the compression show a pixel up to N from its film\n"
         "                         colour, a third of N where the film is flat (0 to 50;\n"
         "                         1 is about the least step one sees, 0 exact)\n"
         "      --max-size SIZE    the best GIF that is no larger than SIZE (10M, 500k,\n"
         "                         2000000; k, M, G are powers of 1000, Ki, Mi, Gi of 1024),\n"
         "                         by choosing the quality in at most three runs\n"
         "      --max-size-scale   with --max-size, when no quality fits: scale the frames\n"
         "                         down, the aspect kept, to the largest size that fits (at\n"
         "                         most three more runs)\n"
         "      --threads N        threads that encode the frames (default: the processors\n"
         "                         this process may use)\n"
         "  -q, --quiet            no progress bar\n"
         "  -h, --help             show this help\n"
         "      --version          show the version\n"
         "\n"
         "Quality:\n"
         "  --quality Q takes the film palette (or, for a film whose colours move on, such\n"
         "  as camera footage or a hue that turns, a palette made every frame from what it\n"
         "  changes, as the film's samples show) and the\n"
         "  smooth dither, writes only what changed, and lets two colour distances (in\n"
         "  OkLab, where 1 is about the least difference one sees between flat areas side\n"
         "  by side) grow as Q goes down:\n"
         "    still pixels: a pixel keeps the colour shown while its film colour moves\n"
         "      less than 0.3 + 0.04 x (100 - Q) from when it was written (none at 100)\n"
         "    lossy: the compression may show a pixel up to 0.1 x (100 - Q) from its film\n"
         "      colour (a third of that where the film is flat)\n"
         "  Q 100: exact; 90: 0.7 and 1; 70: 1.5 and 3; 50: 2.3 and 5;\n"
         "  1: 4.26 and 9.9. --palette, --dither and --lossy given as well win.\n";
}

// The usage line here stands in CliHelpText too; a new info option belongs in both.
std::string CliInfoHelpText() {
  return "Usage: kelvane-cli info FILE.gif [--json] [--extract DIR [--force] [--composed]]\n"
         "Shows what a GIF file holds: its screen, loop count, comment and every frame.\n"
         "FILE.gif may be - for standard input.\n"
         "\n"
         "      --json             the same as one JSON object\n"
         "      --extract DIR      write every frame as DIR/frame-000.bmp, frame-001.bmp, ...\n"
         "      --force            with --extract: remove frames of an earlier run that this\n"
         "                         file has no frame for (they are only reported otherwise)\n"
         "      --composed         with --extract: every frame as the player shows it, the\n"
         "                         whole screen composed over the frames before it, on white\n"
         "  -h, --help             show this help\n";
}

// Expects the arguments without the program's name. Arguments are judged in order, so the first
// bad one is the one reported, and an error before --help is raised before the help is reached.
CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions o;
  if (args.empty())
    return o;  // help
  std::size_t i = 0;
  // "info" is a command only as the first argument; a film of that name can be given as ./info.
  if (args[0] == "info") {
    o.Command = CliCommand::Info;
    for (i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") {
        // Returns at once, so neither a GIF file nor the rules after the loop are asked for.
        o.Command = CliCommand::InfoHelp;
        return o;
      } else if (a == "--json") {
        o.Json = true;
      } else if (a == "--force") {
        o.Force = true;
      } else if (a == "--composed") {
        o.Composed = true;
      } else if (a == "--extract") {
        // The next argument is taken as the directory whatever it looks like, even with a dash in
        // front.
        if (++i >= args.size())
          throw CliUsageError("--extract needs a directory");
        o.ExtractDir = args[i];
      } else if (a.rfind("--extract=", 0) == 0) {
        // 10 is the length of "--extract=".
        o.ExtractDir = a.substr(10);
      } else if (!a.empty() && a[0] == '-' && a != "-") {
        // A lone "-" does not come here: it is kept as the file name, which RunInfo reads as
        // standard input.
        throw CliUsageError("unknown option " + PrintableName(a) + " (see info --help)");
      } else if (o.GifFile.empty()) {
        o.GifFile = a;
      } else {
        throw CliUsageError("info reads one GIF file at a time");
      }
    }
    if (o.GifFile.empty())
      throw CliUsageError("info needs a GIF file");
    // Tested after the loop, so --force may stand before --extract.
    if (o.Force && o.ExtractDir.empty())
      throw CliUsageError("--force goes with --extract");
    if (o.Composed && o.ExtractDir.empty())
      throw CliUsageError("--composed goes with --extract");
    return o;
  }

  o.Command = CliCommand::Convert;
  for (; i < args.size(); ++i) {
    // A copy, because the "=value" part is cut off below and the bare name is what gets compared.
    std::string a = args[i];
    std::string value;
    bool hasValue = false;
    // Only arguments with two dashes are split, at their first "=". A film named a=b.avi stays
    // whole, and "--output=a=b.gif" gives the value a=b.gif.
    if (a.rfind("--", 0) == 0) {
      const auto eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasValue = true;
      }
    }
    // Gives the value of the current option, from "--name=value" or else from the next argument.
    // The second form moves i on, so call it once per option; a second call would swallow another
    // argument.
    auto need = [&](const std::string& name) -> std::string {
      if (hasValue)
        return value;
      if (++i >= args.size())
        throw CliUsageError(name + " needs a value");
      return args[i];
    };
    if (a == "-h" || a == "--help") {
      o.Command = CliCommand::Help;
      return o;
    } else if (a == "--version") {
      o.Command = CliCommand::Version;
      return o;
    } else if (a == "-o" || a == "--output") {
      // The long name is passed so that the message is the same for -o.
      o.Output = need("--output");
      if (o.Output.empty())
        throw CliUsageError("--output needs a file name");
    } else if (a == "--frames") {
      o.Frames = parseRange(need(a), a);
    } else if (a == "--seconds") {
      o.Seconds = parseRange(need(a), a);
    } else if (a == "--step") {
      o.Step = parseInt(need(a), a);
      if (o.Step < 1 || o.Step > 6)
        throw CliUsageError("--step must be between 1 and 6");
    } else if (a == "--colors") {
      o.Colors = parseInt(need(a), a);
      if (o.Colors != 256 && o.Colors != 16 && o.Colors != 4 && o.Colors != 2) {
        throw CliUsageError("--colors must be 256, 16, 4 or 2");
      }
    } else if (a == "--size") {
      // The value is kept in v, since a second need(a) for the message could move on to the next
      // argument.
      const std::string v = need(a);
      const auto parts = split(v, 'x');
      if (parts.size() != 2)
        throw CliUsageError("--size takes WIDTHxHEIGHT, not \"" + PrintableName(v) + "\"");
      const Point size{parseInt(parts[0], a), parseInt(parts[1], a)};
      if (size.X <= 0 || size.Y <= 0)
        throw CliUsageError("--size must be at least 1x1");
      // A GIF stores its width and height in 16 bits each.
      if (size.X > 65535 || size.Y > 65535)
        throw CliUsageError("--size cannot exceed 65535x65535, the largest GIF");
      o.Size = size;
    } else if (a == "--rect") {
      const std::string v = need(a);
      const auto parts = split(v, ',');
      if (parts.size() != 4)
        throw CliUsageError("--rect takes LEFT,TOP,RIGHT,BOTTOM, not \"" + PrintableName(v) + "\"");
      // Edges may be negative and are not compared with the picture, whose size is not known
      // before the film is opened. "0,0,320,240" is 320 x 240 pixels, as the right and bottom
      // edges are not included.
      const Rect r{parseInt(parts[0], a), parseInt(parts[1], a), parseInt(parts[2], a),
                   parseInt(parts[3], a)};
      if (r.Right <= r.Left || r.Bottom <= r.Top) {
        throw CliUsageError("--rect must have RIGHT above LEFT and BOTTOM above TOP");
      }
      // Each edge fits 32 bits but their distance may not: from -2000000000 to 2000000000 is
      // 4000000000. Widening one side first makes the subtraction 64 bits wide. Without --size,
      // RunConvert makes this the GIF's size.
      const std::int64_t width = std::int64_t{r.Right} - r.Left;
      const std::int64_t height = std::int64_t{r.Bottom} - r.Top;
      if (width > std::numeric_limits<std::int32_t>::max() ||
          height > std::numeric_limits<std::int32_t>::max()) {
        throw CliUsageError("--rect " + v + " is " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels, too large to capture");
      }
      o.CaptureRect = r;
    } else if (a == "--no-loop") {
      if (hasValue)
        throw CliUsageError("--no-loop takes no value");
      o.Loop = false;
    } else if (a == "--loop") {
      // Both settings are set anew, so the last of several --loop and --no-loop options wins, and
      // a plain --loop clears an earlier count.
      o.Loop = true;
      o.LoopCount = 0;
      // The count is optional, so the next argument may well be the film; it is taken only when it
      // is exactly "none". A count needs the "=" form: in "--loop 5" the 5 is read as the film.
      if (!hasValue && i + 1 < args.size() && args[i + 1] == "none") {
        ++i;
        o.Loop = false;
      } else if (hasValue && value == "none") {
        o.Loop = false;
      } else if (hasValue) {
        o.LoopCount = parseInt(value, a);
        // A GIF could say up to 65535, but the image keeps at most 30000; more would be
        // written as 30000 without a word.
        if (o.LoopCount < 0 || o.LoopCount > 30000) {
          throw CliUsageError("--loop COUNT must be between 0 and 30000");
        }
      }
    } else if (a == "--delay") {
      const std::string v = need(a);
      if (v == "film") {
        o.Delay = DelayMode::Film;
      } else if (v == "none") {
        o.Delay = DelayMode::None;
      } else {
        o.Delay = DelayMode::Fixed;
        o.DelayMs = parseInt(v, a);
        // RunConvert narrows the delay to 16 bits, where 65535 is the largest value.
        if (o.DelayMs < 0 || o.DelayMs > 65535) {
          throw CliUsageError("--delay must be \"film\", \"none\" or 0 to 65535 milliseconds");
        }
      }
    } else if (a == "--palette") {
      // Marks even the default as chosen, so "--palette popularity" holds against --quality.
      o.PaletteGiven = true;
      const std::string v = need(a);
      if (v == "popularity")
        o.Palette = PaletteKind::Popularity;
      else if (v == "median-cut")
        o.Palette = PaletteKind::MedianCut;
      else if (v == "refined")
        o.Palette = PaletteKind::Refined;
      else if (v == "film")
        o.Palette = PaletteKind::Film;
      else if (v == "scenes")
        o.Palette = PaletteKind::Scenes;
      else if (v == "changes")
        o.Palette = PaletteKind::Changes;
      else
        throw CliUsageError(
            "--palette must be popularity, median-cut, refined, film, scenes or changes");
    } else if (a == "--dither") {
      o.DitherGiven = true;
      const std::string v = need(a);
      if (v == "none")
        o.Dither = DitherKind::None;
      else if (v == "ordered")
        o.Dither = DitherKind::Ordered;
      else if (v == "diffusion")
        o.Dither = DitherKind::Diffusion;
      else if (v == "smooth")
        o.Dither = DitherKind::Smooth;
      else
        throw CliUsageError("--dither must be none, ordered, diffusion or smooth");
    } else if (a == "--optimize") {
      // Without this test "--optimize=no" would switch it on.
      if (hasValue)
        throw CliUsageError("--optimize takes no value");
      o.Optimize = true;
    } else if (a == "--quality") {
      // Only stored for now: a --palette, --dither or --lossy that keeps its own value may still
      // follow. 0 stands for no quality given, so the range starts at 1.
      o.Quality = parseInt(need(a), a);
      if (o.Quality < 1 || o.Quality > 100)
        throw CliUsageError("--quality must be between 1 and 100");
    } else if (a == "--lossy") {
      const std::int32_t lossy = parseInt(need(a), a);
      if (lossy < 0 || lossy > 50)
        throw CliUsageError("--lossy must be between 0 and 50");
      o.Lossy = static_cast<float>(lossy);
      // The mark is needed because 0 is a real choice: "--quality 50 --lossy 0" stays without
      // lossy compression.
      o.LossyGiven = true;
    } else if (a == "--max-size") {
      // parseSize returns at least 1000, so a MaxSize of 0 can mean that no budget was given.
      o.MaxSize = parseSize(need(a), a);
    } else if (a == "--max-size-scale") {
      if (hasValue)
        throw CliUsageError("--max-size-scale takes no value");
      o.MaxSizeScale = true;
    } else if (a == "--threads") {
      o.Threads = parseInt(need(a), a);
      if (o.Threads < 1 || o.Threads > 1024)
        throw CliUsageError("--threads must be between 1 and 1024");
    } else if (a == "-q" || a == "--quiet") {
      o.Quiet = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw CliUsageError("unknown option " + PrintableName(a) + " (see --help)");
    } else if (o.Film.empty()) {
      // The position is free: the one argument that is not an option or an option's value is the
      // film.
      o.Film = a;
    } else {
      throw CliUsageError("one film at a time: \"" + PrintableName(a) + "\" is a second one");
    }
  }
  if (o.Film.empty())
    throw CliUsageError("no film given (see --help)");
  if (o.Frames && o.Seconds)
    throw CliUsageError("--frames and --seconds cannot be used together");
  // Under a budget RunConvert sets the quality of each try through ApplyQuality, so a fixed one
  // would have no place.
  if (o.Quality > 0 && o.MaxSize > 0)
    throw CliUsageError("--quality and --max-size cannot be used together: the budget chooses");
  if (o.MaxSizeScale && o.MaxSize == 0)
    throw CliUsageError(
        "--max-size-scale needs --max-size: it says what to do when no quality fits");
  // Has to come after the loop, when the marks are complete. "--quality 70 --dither none" and the
  // same two the other way round then give the same result.
  if (o.Quality > 0)
    ApplyQuality(o, o.Quality);
  return o;
}

}  // namespace kelvane
