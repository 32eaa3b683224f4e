#!/usr/bin/env python3
"""resources_test.py KESTOL_EXE ICON_ICO LIMIT: reads the Windows program's PE file back: a 64-bit
GUI-subsystem executable no larger than LIMIT bytes with the WebView2 loader beside it, the
version block, the manifest and the application icon group made from icons/icon.ico."""
import os
import subprocess
import sys
import tempfile
import unittest

import pefile

EXE, ICON, LIMIT = sys.argv[1], sys.argv[2], int(sys.argv[3])
del sys.argv[1:]


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return entry.directory.entries
    return []


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_a_stripped_64_bit_gui_program_within_its_limit_with_the_loader_beside_it(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertLessEqual(LIMIT, 1536 * 1024)
        self.assertLessEqual(os.path.getsize(EXE), LIMIT)
        self.assertFalse(any(s.Name.startswith(b".debug") for s in self.pe.sections))
        loader = os.path.join(os.path.dirname(EXE), "WebView2Loader.dll")
        self.assertEqual(pefile.PE(loader, fast_load=True).FILE_HEADER.Machine,
                         pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        # The C++ runtime is linked in: Windows has no mingw runtime DLLs.
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertFalse({"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"} & imported)

    def test_the_process_takes_the_application_user_model_identifier(self):
        # Wine accepts the identifier without keeping it, so only the import shows the call here;
        # the installers give the Start menu shortcut the same identifier.
        names = {imported.name for entry in self.pe.DIRECTORY_ENTRY_IMPORT
                 for imported in entry.imports}
        self.assertIn(b"SetCurrentProcessExplicitAppUserModelID", names)

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0x00020000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0x00020000))
        tables = [t for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"
                  for t in info.StringTable]
        self.assertEqual([t.LangID for t in tables], [b"000004b0"])
        strings = {k.decode(): v.decode("utf-8") for k, v in tables[0].entries.items()}
        for key, value in {"FileDescription": "케스톨", "ProductName": "케스톨",
                           "CompanyName": "kestol", "FileVersion": "0.1.2",
                           "ProductVersion": "0.1.2", "InternalName": "com.kestol.desktop",
                           "OriginalFilename": "kestol.exe"}.items():
            self.assertEqual(strings.get(key), value, key)
        translations = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo"
                        for var in info.Var]
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_manifest(self):
        (manifest,) = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        data = manifest.directory.entries[0].data.struct
        text = self.pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
        self.assertIn("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                      "PerMonitorV2</dpiAwareness>", text)
        self.assertIn("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", text)
        self.assertIn(">UTF-8</activeCodePage>", text)

    def test_icon_group_is_icon_ico(self):
        groups = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual([g.id for g in groups], [32512])
        with tempfile.TemporaryDirectory() as folder:
            extracted = os.path.join(folder, "icon.ico")
            subprocess.run(["wrestool", "-x", "-t", "14", "-n", "32512", "-o", extracted, EXE],
                           check=True)

            def images(path):
                listing = subprocess.run(["icotool", "-l", path], check=True, text=True,
                                         capture_output=True).stdout
                return sorted(line.split(" ", 1)[1] for line in listing.splitlines())
            listed = images(extracted)
            self.assertEqual(listed, images(ICON))
            self.assertEqual(len(listed), 7)
            for size in (16, 24, 32, 48, 64, 128, 256):
                self.assertTrue(any(f"--width={size} --height={size} --bit-depth=32" in line
                                    for line in listed), size)


if __name__ == "__main__":
    unittest.main(verbosity=2)
