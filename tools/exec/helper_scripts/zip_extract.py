# zip_extract: unpacks a ZIP archive into a new folder of the Extracted lane,
# refusing the whole archive when any entry fails a check; every check runs on
# the entry list before a byte is written. The shared helper functions are
# defined above this body when the script is put together.

import os
import posixpath
import zipfile

ZIP_HELPER = "zip_extract"
ZIP_CAP_BYTES = 1073741824
ZIP_TOTAL_CAP = 2147483648
ZIP_ENTRY_CAP = 20000
ZIP_RATIO_CAP = 1000
ZIP_CHUNK = 1048576
ZIP_EXECUTABLE_EXTENSIONS = {".exe", ".dll", ".bat", ".cmd", ".com", ".scr", ".msi", ".ps1", ".psm1", ".vbs",
                             ".vbe", ".js", ".jse", ".jar", ".sh", ".app", ".lnk"}
ZIP_IMAGE_ENDINGS = (".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp")
ZIP_NOTE = ("Extraction confined to the destination folder. All entry paths were validated against Zip Slip before "
            "writing; symlink, encrypted, and over-ratio entries are rejected. Executable entries (if any) were "
            "extracted but are listed above for your awareness.")
ZIP_IMAGE_STEP = ("To look at these pictures, call view_image with the image paths (or their folder). view_image "
                  "attaches them to your vision input; read cannot show images. Max 8 images per view_image call.")


class ArchiveError(Exception):
    pass


def entry_extension(name):
    return posixpath.splitext(name.replace("\\", "/"))[1].lower()


def is_encrypted(info):
    return bool(info.flag_bits & 0x1) or info.compress_type == 99


def is_symlink(info):
    return ((info.external_attr >> 16) & 0o170000) == 0o120000


def entry_target(destination, name):
    """The path an entry's data goes to, or None when it would leave the destination."""
    name = name.replace("\\", "/").lstrip("/")
    if len(name) >= 2 and name[1] == ":" and name[0].isascii() and name[0].isalpha():
        return None
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if ".." in parts:
        return None
    target = os.path.join(destination, *parts) if parts else destination
    try:
        real_target = os.path.realpath(target)
        real_destination = os.path.realpath(destination)
    except Exception:
        return None
    if real_target != real_destination and not real_target.startswith(real_destination.rstrip("/") + "/"):
        return None
    return target


def choose_destination(lane, stem):
    candidate = os.path.join(lane, stem)
    number = 0
    while os.path.lexists(candidate):
        number += 1
        candidate = os.path.join(lane, "%s (%d)" % (stem, number))
    return candidate


def check_entries(infos, destination):
    """First pass over the entry list: what to extract, or the refusal."""
    if len(infos) > ZIP_ENTRY_CAP:
        fail(ZIP_HELPER, 9, "Archive exceeds the entry-count cap (%d)" % ZIP_ENTRY_CAP, entry_count=len(infos))
    refused, encrypted, executables, kept = [], [], [], []
    declared = 0
    for info in infos:
        name = info.filename
        if is_symlink(info):
            refused.append({"name": name, "reason": "symlink entry"})
            continue
        if is_encrypted(info):
            encrypted.append(name)
        if info.is_dir():
            continue
        if entry_target(destination, name) is None:
            refused.append({"name": name, "reason": "path escapes extraction root"})
            continue
        declared += info.file_size
        if info.compress_size > 0 and info.file_size / info.compress_size > ZIP_RATIO_CAP:
            refused.append({"name": name,
                            "reason": "compression ratio %.0fx exceeds cap" % (info.file_size / info.compress_size)})
            continue
        if entry_extension(name) in ZIP_EXECUTABLE_EXTENSIONS:
            executables.append(name)
        kept.append(info)
    if refused:
        fail(ZIP_HELPER, 10, "Refused: %d entry(ies) failed security checks. No files were extracted." % len(refused),
             refused=refused)
    if encrypted:
        fail(ZIP_HELPER, 11, "Archive contains encrypted entries; zip_extract will not extract encrypted archives. "
                             "No files were extracted.", encrypted_entries=encrypted[:50])
    if declared > ZIP_TOTAL_CAP:
        fail(ZIP_HELPER, 12, "Declared uncompressed size exceeds the 2 GB cap. No files were extracted.",
             declared_total_bytes=declared)
    return kept, executables


def make_destination(lane, destination, stem):
    """Creates the destination new, never through a link; returns its path."""
    os.makedirs(lane, exist_ok=True)
    if os.path.islink(lane) or not os.path.isdir(lane):
        raise ArchiveError("the Extracted folder " + lane + " is not a plain folder")
    while True:
        try:
            os.mkdir(destination, 0o755)
            break
        except FileExistsError:
            destination = choose_destination(lane, stem)
    if os.path.realpath(destination) != os.path.join(os.path.realpath(lane), os.path.basename(destination)):
        raise ArchiveError("the destination " + destination + " is reached through a link")
    return destination


def copy_entry(archive, info, target, written_so_far, destination):
    cap = max(2 * info.file_size, 4096)
    parent = os.path.dirname(target)
    os.makedirs(parent, exist_ok=True)
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC
    entry_bytes = 0
    with archive.open(info) as source, os.fdopen(os.open(target, flags, 0o644), "wb") as out:
        while True:
            chunk = source.read(ZIP_CHUNK)
            if not chunk:
                break
            entry_bytes += len(chunk)
            if written_so_far + entry_bytes > ZIP_TOTAL_CAP:
                out.close()
                fail(ZIP_HELPER, 14, "Aborted: total extracted bytes exceeded the 2 GB cap (possible zip bomb). "
                                     "Partial output remains in the destination folder.",
                     destination=destination, bytes_written=written_so_far + entry_bytes - len(chunk))
            if entry_bytes > cap:
                out.close()
                fail(ZIP_HELPER, 15, "Aborted: entry \"" + info.filename + "\" produced far more data than its "
                                     "declared size (possible zip bomb). Partial output remains in the destination "
                                     "folder.", destination=destination, entry=info.filename)
            out.write(chunk)
    return entry_bytes


def main():
    args = expect_args(ZIP_HELPER, 2, "zip_extract expects exactly two internal arguments: <input.zip> <extracted_lane_dir>")
    path, size = check_input_file(ZIP_HELPER, args[0], (".zip",), ZIP_CAP_BYTES,
                                  "Only .zip files are supported by zip_extract",
                                  "Archive is larger than the 1 GB extraction cap")
    if not zipfile.is_zipfile(path):
        fail(ZIP_HELPER, 6, "Not a valid ZIP archive (bad signature or unsupported variant)", path=path,
             file_size_bytes=size)
    lane = os.path.abspath(args[1])
    # The resolved-path checks follow links, so a lane that is one would send
    # every file where it points.
    if os.path.islink(lane) or (os.path.lexists(lane) and not os.path.isdir(lane)):
        fail(ZIP_HELPER, 6, "Could not extract ZIP: the Extracted folder " + lane + " is a link or not a folder, "
                            "so nothing was extracted.", path=path)
    stem = os.path.splitext(os.path.basename(path))[0]
    destination = choose_destination(lane, stem)
    try:
        with zipfile.ZipFile(path) as archive:
            kept, executables = check_entries(archive.infolist(), destination)
            destination = make_destination(lane, destination, stem)
            extracted, images = [], []
            total = 0
            for info in kept:
                target = entry_target(destination, info.filename)
                if target is None:
                    fail(ZIP_HELPER, 13, "Internal: path check failed during extraction. Partial output may exist.")
                written = copy_entry(archive, info, target, total, destination)
                total += written
                extracted.append({"name": info.filename, "bytes": written})
                if info.filename.lower().endswith(ZIP_IMAGE_ENDINGS):
                    images.append(target)
    except zipfile.BadZipFile as ex:
        fail(ZIP_HELPER, 6, "Corrupt or unreadable ZIP: " + str(ex), path=path)
    except ArchiveError as ex:
        fail(ZIP_HELPER, 6, "Could not extract ZIP: " + str(ex), path=path)
    except Exception as ex:
        fail(ZIP_HELPER, 6, "Could not extract ZIP: " + str(ex), path=path)

    result = {
        "input_path": path,
        "destination": destination,
        "extracted_count": len(extracted),
        "total_bytes_written": total,
        "executable_entries": executables,
        "note": ZIP_NOTE,
        "extracted": extracted[:200],
        "extracted_truncated": len(extracted) > 200,
    }
    if images:
        result.update(image_count=len(images), image_files=images[:50], next_step_for_images=ZIP_IMAGE_STEP)
    succeed(ZIP_HELPER, **result)


main()
