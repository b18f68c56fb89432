// The folder tree window expanding one folder of 10,000 files and 1,000
// folders (offscreen, with icons) against `find DIR -mindepth 1 -maxdepth 1
// | sort`, in one run. Goal: the expansion under 1 s.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QTreeWidget>

#include "editor/frmFilesAndDirectories.h"
#include "platform/FileOps.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // This has to be set before QApplication is built so that Qt picks the offscreen platform and
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-bench-tree-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  // i % 6 cycles through these six endings, the last of which is none, so files of several kinds
  // are listed.
  const char* kinds[] = {".txt", ".pdf", ".png", ".cpp", ".zip", ""};
  for (int i = 0; i < 1000; ++i) ::mkdir((dir + "/folder" + std::to_string(i)).c_str(), 0700);
  // Each temporary stream writes one byte and closes at the end of its statement.
  for (int i = 0; i < 10000; ++i) std::ofstream(dir + "/file" + std::to_string(i) + kinds[i % 6]) << "x";

  frmFilesAndDirectories tree;
  tree.SetRoots({dir});
  platform::Forms::Load(tree);
  QTreeWidgetItem* root = tree.tvwDirs->topLevelItem(0);
  const auto t0 = std::chrono::steady_clock::now();
  // Only this call is timed; building the form and loading it are outside the measured span.
  tree.tvwDirs->expandItem(root);
  const double ours = seconds(std::chrono::steady_clock::now() - t0);
  const int listed = root->childCount();

  const auto t1 = std::chrono::steady_clock::now();
  // The shell, find and sort are all started inside the timed span, and the output is discarded.
  const int rc = std::system(("find '" + dir + "' -mindepth 1 -maxdepth 1 | sort > /dev/null").c_str());
  const double theirs = seconds(std::chrono::steady_clock::now() - t1);
  platform::Forms::Unload(tree);
  platform::fileops::RemoveTree(dir);
  // The form and the folder are removed before rc is checked, so they go away even when find
  // fails.
  if (rc != 0) {
    std::fprintf(stderr, "find | sort failed\n");
    return 1;
  }
  std::printf("tree expansion  %.3f s (%d nodes; goal < 1 s)\n", ours, listed);
  std::printf("find | sort     %.3f s\n", theirs);
  // For example, 0.40 s against 0.05 s prints 8.0.
  std::printf("ratio           %.1f\n", ours / theirs);
  return 0;
}
