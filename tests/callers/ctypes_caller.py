"""A Python program that binds the view engine with ctypes alone: relates a file, reads the
first page line and the file size, ends the view and exits.

Usage: ctypes_caller.py LIBLINEPANE FILE"""
import ctypes
import sys


def main(library, path):
    lib = ctypes.CDLL(library)
    lib.w16CreateWindow.restype = ctypes.c_uint16
    lib.w16CreateWindow.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    lib.RELATEFILETOPIC.restype = ctypes.c_int32
    lib.RELATEFILETOPIC.argtypes = [ctypes.c_char_p, ctypes.c_uint16, ctypes.c_int16]
    lib.GETFILESIZE.restype = ctypes.c_int32
    lib.GETFILESIZE.argtypes = [ctypes.c_uint16]
    lib.GETLINETEXT.restype = ctypes.c_uint32
    lib.GETLINETEXT.argtypes = [ctypes.c_uint16, ctypes.c_int16]
    lib.vbStringBytes.restype = ctypes.c_char_p
    lib.vbStringBytes.argtypes = [ctypes.c_uint32]
    lib.vbStringLength.restype = ctypes.c_uint16
    lib.vbStringLength.argtypes = [ctypes.c_uint32]
    lib.vbStringFree.argtypes = [ctypes.c_uint32]
    lib.CLOSEPICFILE.argtypes = [ctypes.c_uint16]

    hwnd = lib.w16CreateWindow(b"PictureBox", 400, 200)
    related = lib.RELATEFILETOPIC(path.encode(), hwnd, 40)
    text = lib.GETLINETEXT(hwnd, 1)
    line = ctypes.string_at(lib.vbStringBytes(text), lib.vbStringLength(text)).decode("latin-1")
    lib.vbStringFree(text)
    print(f"related {related}, size {lib.GETFILESIZE(hwnd)}, line 1 \"{line.rstrip()}\"")
    lib.CLOSEPICFILE(hwnd)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
