# zip_inspect: a manifest of a ZIP archive read from its central directory
# alone, with safety findings; no entry is decompressed or written. The shared
# helper functions are defined above this body when the script is put together.

import os
import posixpath
import zipfile

ZIP_HELPER = "zip_inspect"
ZIP_CAP_BYTES = 1073741824
ZIP_SCAN_CAP = 50000
ZIP_DETAIL_CAP = 500
ZIP_LIST_CAP = 100
ZIP_BACKSLASH_LIST_CAP = 20
ZIP_EXECUTABLE_EXTENSIONS = {".exe", ".dll", ".bat", ".cmd", ".com", ".scr", ".msi", ".ps1", ".psm1", ".vbs",
                             ".vbe", ".js", ".jse", ".jar", ".sh", ".app", ".lnk"}
ZIP_METHOD_NAMES = {0: "store", 8: "deflate", 9: "deflate64", 12: "bzip2", 14: "lzma", 99: "aes"}
ZIP_NOTE = ("Read-only manifest. No entry was decompressed or written to disk. Before extracting, heed safety_flags: "
            "encrypted/symlink/traversal/executable entries and high compression ratios all warrant caution.")


def entry_extension(name):
    return posixpath.splitext(name.replace("\\", "/"))[1].lower()


def is_encrypted(info):
    return bool(info.flag_bits & 0x1) or info.compress_type == 99


def is_symlink(info):
    return ((info.external_attr >> 16) & 0o170000) == 0o120000


def is_traversal_suspect(name):
    name = name.replace("\\", "/")
    if name.startswith("/"):
        return True
    if len(name) >= 2 and name[1] == ":" and name[0].isascii() and name[0].isalpha():
        return True
    return ".." in name.split("/")


def modified_text(info):
    year, month, day, hour, minute, second = info.date_time
    if year < 1980:
        return ""
    return "%04d-%02d-%02d %02d:%02d:%02d" % (year, month, day, hour, minute, second)


def ratio(uncompressed, compressed):
    return uncompressed / compressed if compressed else 0


def main():
    args = expect_args(ZIP_HELPER, 1, "zip_inspect expects exactly one internal argument: input path")
    path, size = check_input_file(ZIP_HELPER, args[0], (".zip",), ZIP_CAP_BYTES,
                                  "Only .zip files are supported by zip_inspect",
                                  "Archive is larger than the 1 GB inspection cap")
    if not zipfile.is_zipfile(path):
        fail(ZIP_HELPER, 6, "Not a valid ZIP archive (bad signature or unsupported variant)", path=path,
             file_size_bytes=size)
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            comment = archive.comment.decode("utf-8", errors="replace")
    except zipfile.BadZipFile as ex:
        fail(ZIP_HELPER, 6, "Corrupt or unreadable ZIP central directory: " + str(ex), path=path)
    except Exception as ex:
        fail(ZIP_HELPER, 6, "Could not read ZIP: " + str(ex), path=path)

    warnings = []
    files = dirs = encrypted = backslash_count = 0
    total_uncompressed = total_compressed = 0
    max_ratio = 0
    max_depth = 0
    top_level = set()
    histogram = {}
    traversal, symlinks, executables, backslash_names, entries = [], [], [], [], []
    scanned = 0
    for info in infos:
        if scanned >= ZIP_SCAN_CAP:
            warnings.append("Stopped scanning at %d entries." % ZIP_SCAN_CAP)
            break
        scanned += 1
        name = info.filename
        if "\\" in name:
            backslash_count += 1
            if len(backslash_names) < ZIP_BACKSLASH_LIST_CAP:
                backslash_names.append(name)
        if info.is_dir():
            dirs += 1
        else:
            files += 1
            total_uncompressed += info.file_size
            total_compressed += info.compress_size
            extension = entry_extension(name)
            if extension:
                histogram[extension] = histogram.get(extension, 0) + 1
                if extension in ZIP_EXECUTABLE_EXTENSIONS and len(executables) < ZIP_LIST_CAP:
                    executables.append(name)
            max_ratio = max(max_ratio, ratio(info.file_size, info.compress_size))
        if is_encrypted(info):
            encrypted += 1
        if is_symlink(info) and len(symlinks) < ZIP_LIST_CAP:
            symlinks.append(name)
        if is_traversal_suspect(name) and len(traversal) < ZIP_LIST_CAP:
            traversal.append(name)
        trimmed = name.replace("\\", "/").strip("/")
        if trimmed:
            top_level.add(trimmed.split("/")[0])
            max_depth = max(max_depth, trimmed.count("/") + 1)
        if len(entries) < ZIP_DETAIL_CAP:
            entries.append({
                "name": name,
                "is_dir": info.is_dir(),
                "size_bytes": info.file_size,
                "compressed_bytes": info.compress_size,
                "method": ZIP_METHOD_NAMES.get(info.compress_type, str(info.compress_type)),
                "encrypted": is_encrypted(info),
                "modified": modified_text(info),
            })

    overall = ratio(total_uncompressed, total_compressed)
    high_ratio = overall >= 200 or max_ratio >= 1000
    flags = []
    for flag, applies in (("encrypted_entries", encrypted > 0), ("path_traversal_suspects", bool(traversal)),
                          ("symlink_entries", bool(symlinks)), ("executable_entries", bool(executables)),
                          ("high_compression_ratio", high_ratio),
                          ("backslash_path_separators", backslash_count > 0)):
        if applies:
            flags.append(flag)
    if backslash_count:
        warnings.append(
            "%d entr%s use \\ as the path separator (typical of Windows PowerShell 5.1 Compress-Archive). "
            "Non-Windows tools treat it as part of the file name, so the folder structure is lost there. For a "
            "portable archive, build it with Python zipfile or with [System.IO.Compression.ZipFile] / "
            "ZipArchive.CreateEntry using names that contain / separators."
            % (backslash_count, "y" if backslash_count == 1 else "ies"))
    ordered = sorted(histogram.items(), key=lambda item: (-item[1], item[0]))[:20]
    succeed(ZIP_HELPER,
            input_path=path,
            cwd=os.path.realpath(os.getcwd()),
            file_size_bytes=size,
            comment=comment,
            entry_count=files + dirs,
            file_count=files,
            dir_count=dirs,
            total_uncompressed_bytes=total_uncompressed,
            total_compressed_bytes=total_compressed,
            overall_compression_ratio=round(overall, 2),
            max_entry_compression_ratio=round(max_ratio, 2),
            top_level_entries=sorted(top_level)[:ZIP_LIST_CAP],
            single_root_folder=len(top_level) == 1,
            max_path_depth=max_depth,
            extension_histogram=[{"ext": ext, "count": count} for ext, count in ordered],
            encrypted_entry_count=encrypted,
            has_encrypted_entries=encrypted > 0,
            path_traversal_suspects=traversal,
            symlink_entries=symlinks,
            executable_entries=executables,
            backslash_separator_entry_count=backslash_count,
            backslash_separator_entries=backslash_names,
            high_compression_ratio=high_ratio,
            safety_flags=flags,
            entries=entries,
            entries_truncated=scanned > len(entries),
            entry_detail_cap=ZIP_DETAIL_CAP,
            note=ZIP_NOTE,
            warnings=warnings)


main()
