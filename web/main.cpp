// The program in a browser: the emulated PC, the web host and files kept in memory.
#include <string>

#include "pc/pc.h"
#include "shell/program.h"
#include "web/memory_files.h"
#include "web/page.h"
#include "web/web_host.h"

int main() {
  // One machine for the page's whole life.
  static pc::Pc pc;
  static web::WebHost host;
  static web::MemoryFiles files;
  pc::PowerOn(pc);
  pc.host = &host;
  pc.files = &files;
  web::page::SetTitle(std::string(shell::kBannerLine).c_str());
  const int code = shell::RunApply(pc);
  host.Finish(pc, code, files);
  return code;
}
