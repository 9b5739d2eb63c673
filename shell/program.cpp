/*
 * RunApply builds the one Program, shows the title and runs the menu once; the choice leads
 * through StartForm to the send notice, or straight to the banner. A stop deep inside a form
 * arrives as pc::Halted, skips the steps between, and becomes the exit code. The closing lines go
 * through WriteText, which is also how they reach pc.closing_text for the host.
 */
#include "shell/program.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "appfile/app_file.h"
#include "forms/form_dialogue.h"
#include "forms/item_list.h"
#include "screen/console.h"
#include "screen/fade.h"
#include "screen/images.h"
#include "screen/uncrunch.h"
#include "settings/build_settings.h"
#include "text/cp437.h"

namespace shell {

namespace {
// The settings are UTF-8; the screen shows their code page 437 letters.
const std::string kContactAddress = text::Cp437FromUtf8(settings::kContactAddress);
const std::string kBannerText = text::Cp437FromUtf8(settings::kBanner);
}  // namespace

// Both are views into the strings above, which must be defined before them so that they are
// initialised first.
const std::string_view ContactAddress = kContactAddress;
const std::string_view kBannerLine = kBannerText;

namespace {

// Padded so that all four are 14 characters wide.
constexpr std::string_view kMenuEntries[] = {"    artist    ", "     code     ", "     site     ",
                                             "     quit     "};
constexpr uint16_t kTitleFadeInDelay = 20;
constexpr uint16_t kTitlePause = 1000;
constexpr uint16_t kFormFadeOutDelay = 10;
constexpr uint16_t kFormFadeInDelay = 20;
constexpr uint8_t kClosingForeground = 7;
constexpr uint8_t kClosingBackground = 0;

// All program-wide state, zero at start.
struct Program {
  pc::Pc& pc;
  screen::Console con;
  forms::ItemList list;
  forms::FormState form;
  appfile::AppFileState file;
  screen::FadeState fade;
  std::string_view closing_notice;  // the host's own, UTF-8; empty for the send line
};

void ShowBanner(Program& p) {
  screen::ClearScreen(p.con);
  // The colours live in p.con, so they outlast the mode set: foreground 7 on background 0 makes
  // attribute 07h for the closing text.
  screen::SetForeground(p.con, kClosingForeground);
  screen::SetBackground(p.con, kClosingBackground);
  screen::SetTextMode(p.pc);
  screen::ShowCursor(p.pc);
  screen::WriteText(p.con, kBannerLine);
  screen::WriteLineEnd(p.con);
}

void ShowSendNotice(Program& p) {
  ShowBanner(p);
  if (!p.closing_notice.empty()) {
    std::string_view rest = p.closing_notice;
    while (!rest.empty()) {
      // find gives npos on a last line without LF, and min turns that into the line's size. For
      // "a\nb", end is 1 and two bytes are dropped; for the remaining "b", end is 1 again and the
      // second min drops just one.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      screen::WriteText(p.con, text::Cp437FromUtf8(rest.substr(0, end)));
      screen::WriteLineEnd(p.con);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return;
  }
  screen::WriteText(p.con, "send the file ");
  screen::WriteText(p.con, p.file.AppFileName.view());
  screen::WriteText(p.con, " to ");
  screen::WriteText(p.con, ContactAddress);
  screen::WriteText(p.con, " with some of your work");
  screen::WriteLineEnd(p.con);
}

using FormDialogue = void (*)(screen::Console&, forms::ItemList&, forms::FormState&,
                              appfile::AppFileState&, forms::FormKind);

void StartForm(Program& p, const uint8_t* image, uint16_t length, FormDialogue dialogue,
               forms::FormKind kind) {
  // The mode set stands between the fades, since FadeIn saves whatever palette it finds and
  // FadeOut leaves a black one. A halt in the dialogue skips the send notice.
  screen::FadeOut(p.pc, p.fade, kFormFadeOutDelay);
  screen::SetTextMode(p.pc);
  screen::HideCursor(p.pc);
  screen::Uncrunch(p.pc, image, screen::kImageOffset, length);
  screen::FadeIn(p.pc, p.fade, kFormFadeInDelay);
  dialogue(p.con, p.list, p.form, p.file, kind);
  ShowSendNotice(p);
}

void StartArtistForm(Program& p) {
  StartForm(p, screen::ArtistFormImage, screen::ArtistFormImageLength, forms::RunMemberForm,
            forms::FormKind::kArtist);
}
void StartCoderForm(Program& p) {
  StartForm(p, screen::CoderFormImage, screen::CoderFormImageLength, forms::RunMemberForm,
            forms::FormKind::kCoder);
}
void StartSiteForm(Program& p) {
  StartForm(p, screen::SiteFormImage, screen::SiteFormImageLength, forms::RunSiteForm,
            forms::FormKind::kSite);
}

void RunMainMenu(Program& p) {
  p.list.CurrentItem = 1;
  p.list.ItemCount = 4;
  // Items is filled from index 1, the numbering that CurrentItem uses in the switch below, hence i
  // - 1 into the array.
  for (int16_t i = 1; i <= 4; ++i) p.list.Items[static_cast<std::size_t>(i)] = kMenuEntries[i - 1];
  forms::DrawItemList(p.con, p.list, forms::kMenuColors, forms::FormKind::kMainMenu);
  forms::NavigateList(p.con, p.list, 4, forms::kMenuColors, forms::FormKind::kMainMenu);
  switch (p.list.CurrentItem) {
    case 1:
      StartArtistForm(p);
      break;
    case 2:
      StartCoderForm(p);
      break;
    case 3:
      StartSiteForm(p);
      break;
    case 4:
      ShowBanner(p);
      break;
    default:
      break;
  }
}

}  // namespace

int RunApply(pc::Pc& pc, std::string_view closing_notice) {
  Program p{pc, {}, {}, {}, {}, {}, closing_notice};
  int code = 0;
  try {
    screen::InitConsole(p.con, pc);
    screen::HideCursor(pc);
    // Uncrunch leaves the cells it skips untouched, so the title needs a cleared screen under it.
    screen::ClearScreen(p.con);
    screen::DrawTitle(pc);
    screen::FadeIn(pc, p.fade, kTitleFadeInDelay);
    screen::Wait(p.con, kTitlePause);
    RunMainMenu(p);
    screen::ShowCursor(pc);
  } catch (const pc::Halted& halt) {
    code = halt.exit_code;
  }
  // Placed after the try block, so it runs after a halt as well as after a normal end.
  appfile::AbandonAppFile(pc, p.file);
  return code;
}

}  // namespace shell
