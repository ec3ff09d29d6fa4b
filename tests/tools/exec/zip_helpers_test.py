#!/usr/bin/python3
"""zip_inspect and zip_extract as real programs, held against zipinfo and unzip."""

import os
import subprocess

from document_helper_harness import HelperTestCase, main

ZIPINFO_METHODS = {"stor": "store", "defN": "deflate", "defX": "deflate", "defF": "deflate", "defS": "deflate",
                   "u099": "aes"}


def zipinfo_entries(path):
    """(name, is_dir, size, compressed, method, encrypted) per entry as zipinfo -l reads them."""
    out = subprocess.run(["zipinfo", "-l", path], check=True, capture_output=True, text=True).stdout
    entries = []
    for line in out.splitlines()[2:-1]:
        perms, _, _, size, kind, compressed, method, _, _, name = line.split(None, 9)
        entries.append((name, perms.startswith("d"), int(size), int(compressed),
                        ZIPINFO_METHODS.get(method, method), kind[0].isupper()))
    return entries


def unzip_bytes(path, name):
    return subprocess.run(["unzip", "-p", path, name], check=True, capture_output=True).stdout


class ZipInspectTest(HelperTestCase):
    FIXTURES = ("zip",)

    def inspect(self, name):
        run = self.run_helper("zip_inspect", self.fixture(name))
        self.assertExit(run, 0)
        return run.json

    def test_manifest_agrees_with_zipinfo(self):
        for name in ("data.zip", "backslash.zip", "absolute.zip", "zipcrypto.zip", "aes.zip"):
            with self.subTest(name=name):
                result = self.inspect(name)
                expected = zipinfo_entries(self.fixture(name))
                listed = [(e["name"], e["is_dir"], e["size_bytes"], e["compressed_bytes"], e["method"], e["encrypted"])
                          for e in result["entries"]]
                self.assertEqual(listed, expected)
                files = [e for e in expected if not e[1]]
                self.assertEqual((result["entry_count"], result["file_count"]), (len(expected), len(files)))
                self.assertEqual(result["total_uncompressed_bytes"], sum(e[2] for e in files))
                self.assertEqual(result["total_compressed_bytes"], sum(e[3] for e in files))
                self.assertEqual(result["encrypted_entry_count"], sum(1 for e in expected if e[5]))
                self.assertFalse(result["entries_truncated"])

    def test_manifest_of_a_plain_archive(self):
        result = self.inspect("data.zip")
        self.assertEqual(result["comment"], "release 1 \u00e9")
        self.assertEqual(result["top_level_entries"], ["docs", "readme.txt", "stored.bin", "tools"])
        self.assertEqual((result["single_root_folder"], result["max_path_depth"], result["dir_count"]), (False, 2, 1))
        self.assertEqual(result["executable_entries"], ["tools/run.sh", "tools/setup.EXE"])
        self.assertEqual(result["safety_flags"], ["executable_entries"])
        self.assertEqual([h["ext"] for h in result["extension_histogram"]], [".bin", ".exe", ".md", ".sh", ".txt"])
        self.assertRegex(result["entries"][0]["modified"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertTrue(result["note"].startswith("Read-only manifest. No entry was decompressed"))

    def test_safety_findings(self):
        cases = [
            ("traversal.zip", "path_traversal_suspects", ["../evil.txt"], ["path_traversal_suspects"]),
            ("drive.zip", "path_traversal_suspects", ["C:\\x.txt"],
             ["path_traversal_suspects", "backslash_path_separators"]),
            ("absolute.zip", "path_traversal_suspects", ["/abs/a.png", "/abs/b.txt"], ["path_traversal_suspects"]),
            ("link.zip", "symlink_entries", ["shortcut"], ["symlink_entries"]),
            ("backslash.zip", "backslash_separator_entries", ["docs\\readme.txt", "docs\\img\\p.txt"],
             ["backslash_path_separators"]),
        ]
        for name, key, listed, flags in cases:
            with self.subTest(name=name):
                result = self.inspect(name)
                self.assertEqual(result[key], listed)
                self.assertEqual(result["safety_flags"], flags)
        backslash = self.inspect("backslash.zip")
        self.assertEqual(backslash["backslash_separator_entry_count"], 2)
        self.assertEqual(len(backslash["warnings"]), 1)
        self.assertTrue(backslash["warnings"][0].startswith("2 entries use \\ as the path separator"))
        self.assertEqual(backslash["top_level_entries"], ["docs", "top.txt"])
        self.assertEqual(backslash["max_path_depth"], 3)
        bomb = self.inspect("bomb.zip")
        self.assertTrue(bomb["high_compression_ratio"])
        self.assertGreater(bomb["max_entry_compression_ratio"], 1000)
        self.assertEqual(bomb["safety_flags"], ["high_compression_ratio"])
        for name in ("zipcrypto.zip", "aes.zip"):
            result = self.inspect(name)
            self.assertEqual((result["has_encrypted_entries"], result["safety_flags"]), (True, ["encrypted_entries"]))

    def test_scan_stops_at_50000_entries(self):
        result = self.inspect("entries_50001.zip")
        self.assertEqual((result["entry_count"], result["file_count"]), (50000, 50000))
        self.assertEqual(result["warnings"], ["Stopped scanning at 50000 entries."])
        self.assertEqual((len(result["entries"]), result["entries_truncated"]), (500, True))
        self.assertEqual(result["extension_histogram"], [{"ext": ".txt", "count": 50000}])

    def test_unreadable_input(self):
        for path, code, error in ((self.fixture("not_a_zip.zip"), 6, "Not a valid ZIP archive"),
                                  (self.fixture("data.zip") + ".txt", 4, "Only .zip files are supported by"),
                                  (os.path.join(self.work, "none.zip"), 5, "File not found")):
            for helper, args in (("zip_inspect", []), ("zip_extract", [os.path.join(self.work, "Extracted")])):
                with self.subTest(path=path, helper=helper):
                    run = self.run_helper(helper, path, *args)
                    self.assertExit(run, code)
                    self.assertTrue(run.json["error"].startswith(error), run.json["error"])
        self.assertEqual(self.listing(self.work), [])


class ZipExtractTest(HelperTestCase):
    FIXTURES = ("zip",)

    def extract(self, name, lane=None):
        lane = lane or os.path.join(self.work, "Extracted")
        return self.run_helper("zip_extract", self.fixture(name), lane), lane

    def test_whole_archive_refused_before_anything_is_written(self):
        lane = os.path.join(self.work, "Extracted")
        os.makedirs(lane)
        open(os.path.join(lane, "earlier.txt"), "w").close()
        declared = sum(e[2] for e in zipinfo_entries(self.fixture("declared_big.zip")))
        cases = [
            ("traversal.zip", 10, "refused", [{"name": "../evil.txt", "reason": "path escapes extraction root"}]),
            ("drive.zip", 10, "refused", [{"name": "C:\\x.txt", "reason": "path escapes extraction root"}]),
            ("link.zip", 10, "refused", [{"name": "shortcut", "reason": "symlink entry"}]),
            ("crypt_link.zip", 10, "refused", [{"name": "shortcut", "reason": "symlink entry"}]),
            ("zipcrypto.zip", 11, "encrypted_entries", ["secret.txt"]),
            ("aes.zip", 11, "encrypted_entries", ["secret.txt"]),
            ("declared_big.zip", 12, "declared_total_bytes", declared),
            ("entries_20001.zip", 9, "entry_count", 20001),
        ]
        for name, code, key, value in cases:
            with self.subTest(name=name):
                run, _ = self.extract(name)
                self.assertExit(run, code)
                self.assertEqual(run.json[key], value)
                self.assertEqual(self.listing(lane), ["earlier.txt"])
        self.assertGreater(declared, 2147483648)
        run, _ = self.extract("bomb.zip")
        self.assertExit(run, 10)
        self.assertRegex(run.json["refused"][0]["reason"], r"^compression ratio \d+x exceeds cap$")
        self.assertEqual(run.json["error"], "Refused: 1 entry(ies) failed security checks. No files were extracted.")
        self.assertEqual(self.listing(lane), ["earlier.txt"])

    def test_extracts_into_a_new_folder_each_time(self):
        first, lane = self.extract("data.zip")
        self.assertExit(first, 0)
        second, _ = self.extract("data.zip")
        self.assertExit(second, 0)
        self.assertEqual(first.json["destination"], os.path.join(lane, "data"))
        self.assertEqual(second.json["destination"], os.path.join(lane, "data (1)"))
        self.assertEqual(sorted(os.listdir(lane)), ["data", "data (1)"])
        files = [e for e in zipinfo_entries(self.fixture("data.zip")) if not e[1]]
        self.assertEqual([(e["name"], e["bytes"]) for e in first.json["extracted"]], [(e[0], e[2]) for e in files])
        self.assertEqual(first.json["extracted_count"], len(files))
        self.assertEqual(first.json["total_bytes_written"], sum(e[2] for e in files))
        for name, *_ in files:
            with open(os.path.join(lane, "data (1)", name), "rb") as f:
                self.assertEqual(f.read(), unzip_bytes(self.fixture("data.zip"), name))
        self.assertEqual(first.json["executable_entries"], ["tools/run.sh", "tools/setup.EXE"])
        self.assertNotIn("image_files", first.json)

    def test_backslash_and_absolute_names_land_in_sub_folders(self):
        run, lane = self.extract("backslash.zip")
        self.assertExit(run, 0)
        self.assertEqual(self.listing(run.json["destination"]),
                         ["docs", "docs/img", "docs/img/p.txt", "docs/readme.txt", "top.txt"])
        run, _ = self.extract("absolute.zip")
        self.assertExit(run, 0)
        destination = os.path.join(lane, "absolute")
        self.assertEqual(self.listing(destination), ["abs", "abs/a.png", "abs/b.txt"])
        self.assertEqual(run.json["image_files"], [os.path.join(destination, "abs", "a.png")])
        self.assertEqual(run.json["image_count"], 1)
        self.assertTrue(run.json["next_step_for_images"].startswith("To look at these pictures, call view_image"))

    def test_linked_lane_is_refused(self):
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere)
        lane = os.path.join(self.work, "Extracted")
        os.symlink(elsewhere, lane)
        run, _ = self.extract("data.zip", lane)
        self.assertExit(run, 6)
        self.assertTrue(run.json["error"].startswith("Could not extract ZIP: "), run.json["error"])
        self.assertEqual(self.listing(elsewhere), [])
        self.assertTrue(os.path.islink(lane))
        plain_file = os.path.join(self.work, "Extracted file")
        open(plain_file, "w").close()
        run, _ = self.extract("data.zip", plain_file)
        self.assertExit(run, 6)
        self.assertEqual(self.listing(self.work), ["Extracted", "Extracted file", "elsewhere"])

    def test_destination_is_never_an_existing_link(self):
        elsewhere = os.path.join(self.work, "elsewhere")
        lane = os.path.join(self.work, "Extracted")
        os.makedirs(elsewhere)
        os.makedirs(lane)
        os.symlink(elsewhere, os.path.join(lane, "data"))
        os.symlink(os.path.join(self.work, "missing"), os.path.join(lane, "data (1)"))
        run, _ = self.extract("data.zip", lane)
        self.assertExit(run, 0)
        self.assertEqual(run.json["destination"], os.path.join(lane, "data (2)"))
        self.assertEqual(self.listing(elsewhere), [])
        self.assertFalse(os.path.lexists(os.path.join(self.work, "missing")))

    def test_argument_count(self):
        for helper, args, message in (
                ("zip_inspect", [], "zip_inspect expects exactly one internal argument: input path"),
                ("zip_extract", ["a.zip"], "zip_extract expects exactly two internal arguments: <input.zip> "
                                           "<extracted_lane_dir>")):
            with self.subTest(helper=helper):
                run = self.run_helper(helper, *args)
                self.assertExit(run, 2)
                self.assertEqual(run.json["error"], message)


if __name__ == "__main__":
    main()
