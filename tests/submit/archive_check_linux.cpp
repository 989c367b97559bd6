/*
 * Checks a ZIP archive with Python's zipfile module, independently of any C++ code: it must hold
 * one deflated member with the given name and the bytes of expected.
 */
#include "tests/submit/submit_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

int checkArchiveWithPython(const std::filesystem::path& archive, const std::string& member,
                           const std::filesystem::path& expected) {
  // testzip reads the members and compares their checksums. fail leaves through SystemExit, which
  // the except clause does not catch, so a failed check ends with status 1.
  const std::string script =
      "import sys, zipfile\n"
      "def fail(why):\n"
      "    print('archive check:', why)\n"
      "    sys.exit(1)\n"
      "try:\n"
      "    z = zipfile.ZipFile(sys.argv[1])\n"
      "    if z.testzip() is not None: fail('a damaged member')\n"
      "    infos = z.infolist()\n"
      "    if [i.filename for i in infos] != [sys.argv[2]]: fail([i.filename for i in infos])\n"
      "    if infos[0].compress_type != zipfile.ZIP_DEFLATED: fail('not deflated')\n"
      "    if z.read(infos[0]) != open(sys.argv[3], 'rb').read(): fail('other content')\n"
      "except (zipfile.BadZipFile, OSError) as error:\n"
      "    fail(error)\n";
  const auto scriptPath = archive.parent_path() / "check_archive.py";
  writeFile(scriptPath, script);
  // Single quotes keep spaces together, so no argument may contain one.
  return runShell("python3 '" + scriptPath.string() + "' '" + archive.string() + "' '" + member +
                  "' '" + expected.string() + "'");
}

}  // namespace pulsewright::test
