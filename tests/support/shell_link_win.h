// What a Windows shell link (.lnk) holds, read back through IShellLinkW as
// the shell reads it. The calling thread has COM set up.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <string>

namespace orvalis::testenv {

struct LinkFacts {
    std::wstring path, working_dir, icon;
    int icon_index = -1;
};

inline LinkFacts read_link(const std::filesystem::path& file) {
    LinkFacts facts;
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return facts;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
            wchar_t buffer[MAX_PATH * 4];
            // The target as the shell follows it: the item id list.
            PIDLIST_ABSOLUTE ids = nullptr;
            if (SUCCEEDED(link->GetIDList(&ids)) && ids) {
                if (::SHGetPathFromIDListW(ids, buffer)) facts.path = buffer;
                ::CoTaskMemFree(ids);
            }
            if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH * 4))) facts.working_dir = buffer;
            if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH * 4, &facts.icon_index))) facts.icon = buffer;
        }
        persist->Release();
    }
    link->Release();
    return facts;
}

}  // namespace orvalis::testenv
