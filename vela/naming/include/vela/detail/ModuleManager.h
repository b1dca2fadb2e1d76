#ifndef VELA_MODULEMANAGER_H
#define VELA_MODULEMANAGER_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/ObjectManager.h>
#include <vela/detail/SettingReader.h>

#include <plinth/DynamicLib.h>
#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

namespace RTC
{
  class Manager;

  /*!
   * Loads component modules into the running process: shared libraries
   * that export an init function with C linkage taking the manager.
   *
   * A module name is resolved to a file path (a relative name along the
   * load paths, an absolute path as it stands when allowed), the file is
   * opened as a shared library and recorded under that path. A loaded
   * module is known everywhere by that path text, exactly as load returns
   * it: unload and symbol take the same text, compared byte for byte, so
   * two texts naming one file give two records.
   *
   * The manager makes one module manager over its configuration tree and
   * keeps it for the rest of the process. The keys are read once, by the
   * constructor: "manager.modules.config_path" and
   * "manager.modules.load_path" (comma-separated lists),
   * "manager.modules.abs_path_allowed" and
   * "manager.modules.download_allowed" (on when the value is "yes" in any
   * letter case, off otherwise), "manager.modules.init_func_prefix" and
   * "manager.modules.init_func_suffix" (texts used by getInitFuncName).
   *
   * Every public operation runs alone: one lock serialises them, init
   * functions included (see m_operationMutex).
   */
  class VELA_API ModuleManager
  {
  public:
    // ---- errors: two unrelated roots, each leaf adds nothing ------------

    //! A refused or failed operation; reason says why.
    struct VELA_API Error
    {
      explicit Error(const std::string& reason_) : reason(reason_) {}
      std::string reason;
    };
    //! An empty or unusable file name.
    struct VELA_API InvalidArguments : public Error
    {
      explicit InvalidArguments(const std::string& reason_) : Error(reason_) {}
    };
    //! An operation that cannot be carried out.
    struct VELA_API InvalidOperation : public Error
    {
      explicit InvalidOperation(const std::string& reason_) : Error(reason_) {}
    };
    //! A URL, or a path the configuration does not allow.
    struct VELA_API NotAllowedOperation : public Error
    {
      explicit NotAllowedOperation(const std::string& reason_) : Error(reason_) {}
    };

    //! Something that is not there; name says what (or why).
    struct VELA_API NotFound
    {
      explicit NotFound(const std::string& name_) : name(name_) {}
      std::string name;
    };
    //! The module file does not exist; name is its path.
    struct VELA_API FileNotFound : public NotFound
    {
      explicit FileNotFound(const std::string& name_) : NotFound(name_) {}
    };
    //! No module is recorded under that path; name is the path.
    struct VELA_API ModuleNotFound : public NotFound
    {
      explicit ModuleNotFound(const std::string& name_) : NotFound(name_) {}
    };
    //! The module does not export the symbol; name is the symbol.
    struct VELA_API SymbolNotFound : public NotFound
    {
      explicit SymbolNotFound(const std::string& name_) : NotFound(name_) {}
    };

    //! The signature of a module's init function.
    typedef void (*ModuleInitFunc)(Manager* manager);

    /*!
     * Reads the module keys of the tree, which it keeps by reference;
     * loads nothing. It has no host of its own: init functions get the
     * process's host and the listing reads the process's setting reader
     * (see setProcessHost), as they are at each call.
     */
    explicit ModuleManager(plinth::Properties& prop);
    /*!
     * The same, with its host: the manager that every init function gets
     * and whose live configuration setting reads (the listing's keys; an
     * empty reader reads prop). The manager makes its own module manager
     * this way, handing itself.
     */
    ModuleManager(plinth::Properties& prop, Manager* host, SettingReader setting);
    //! Unloads every module still loaded.
    ~ModuleManager();

    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;

    /*!
     * The process's host, for module managers made without one: the
     * argument of their init functions and the reader of the live
     * configuration that their listing reads. The manager registers itself
     * and its reader while it starts and clears both (null, empty) at the
     * end of its shutdown; with none registered, init functions get null
     * and the listing reads the tree given at construction. Never makes a
     * manager.
     */
    static void setProcessHost(Manager* host, SettingReader setting);

    /*!
     * Finds the module file and opens it as a shared library; returns the
     * path it is recorded under. A path recorded already stays recorded
     * once (the new handle is released again) and its path is returned.
     *
     * Throws InvalidArguments for an empty name or a relative name that
     * no load path holds, NotAllowedOperation for a URL when downloads
     * are off and for an absolute path (or a relative one that climbs out
     * of the load paths with "..") when absolute paths are off, NotFound
     * for a URL when downloads are on (nothing is ever downloaded),
     * FileNotFound for an absolute path that cannot be read, and Error
     * when the file is not a loadable library.
     */
    std::string load(const std::string& file_name);
    /*!
     * load, then calls the init function of that name with the host (the
     * one given at construction, else the process's: see setProcessHost). Loading a module that is recorded
     * already calls its init function again. The init function must be a
     * function defined in the module file itself: a symbol that resolves
     * in a library the module links ("abort", "system") or names data is
     * refused as not found. Throws what load throws (then nothing is
     * called), SymbolNotFound when the module does not define the
     * function, and whatever the init function throws. When this call
     * loaded the module and the init function is missing or throws, the
     * module is unloaded again (through the unloader, when one is set).
     */
    std::string load(const std::string& file_name, const std::string& init_func);
    /*!
     * load with an init function for a caller outside the process (the
     * remote manager). Before anything is opened, the file the name
     * reaches must be a regular file that resolves (symbolic links
     * followed) to a file below one of the load paths, whatever
     * "manager.modules.abs_path_allowed" says, and must not be a file the
     * process has mapped already other than a loaded module (the C
     * library, the runtime library, the ORB): otherwise
     * NotAllowedOperation, and nothing changes. The init function's name
     * must be one canBeInitName takes (NotAllowedOperation before the
     * file is looked at otherwise), and the file's dynamic symbol table
     * must define and export a function of that name (SymbolNotFound
     * before the file is opened otherwise; NotAllowedOperation when the
     * table cannot be read). Then load's own checks apply.
     */
    std::string loadFromRemote(const std::string& file_name, const std::string& init_func);
    /*!
     * Whether the address lies in a mapping of that file (its device and
     * inode, from the process's map list): a module is known by its file,
     * whatever name the loader has for it.
     */
    static bool addressInFile(const void* address, const std::string& file_path);
    static bool addressInFile(const void* address, dev_t device, ino_t inode);
    //! Whether a name can be an init function for a caller outside the
    //! process: an unmangled C name of at most 256 characters that does
    //! not begin with "_" and ends in "Init" (the form getInitFuncName
    //! derives from a file name).
    static bool canBeInitName(const std::string& name);
    /*!
     * How a module whose init function is missing or failed is unloaded:
     * the manager sets one that first takes the module's factories out of
     * its registry (an init function may have registered some before it
     * failed). Without one, unload is used.
     */
    void setUnloader(std::function<void(const std::string& file_path)> unloader);
    //! Closes and forgets the module recorded under exactly that path;
    //! NotFound with the path when there is none.
    void unload(const std::string& file_name);
    //! Closes and forgets every module, in load order.
    void unloadAll();
    //! The address of a symbol of the module recorded under exactly that
    //! path, never null; ModuleNotFound or SymbolNotFound otherwise.
    void* symbol(const std::string& file_name, const std::string& func_name);

    //! Replaces the load paths.
    void setLoadpath(const std::vector<std::string>& load_path);
    //! Appends directories to the load paths, in order.
    void addLoadpath(const std::vector<std::string>& load_path);

    //! One tree per loaded module, in load order, each holding
    //! "file_path".
    std::vector<plinth::Properties> getLoadedModules();
    /*!
     * The profiles of the modules that could be loaded, one per
     * component type of each module file. For each language of "manager.supported_languages" the files
     * ending in ".<suffix>" (each of "manager.modules.<lang>.suffixes") in
     * the directories of "manager.modules.<lang>.load_paths" and then in
     * the general load paths are profiled: the program of
     * "manager.modules.<lang>.profile_cmd" runs with the file's path as a
     * separate argument (no shell) and prints "key: value" lines. A
     * profile with an "implementation_id" is kept, with
     * "module_file_name" (the file's name) and "module_file_path" (the
     * path as the listing formed it), until its file is gone; a file is
     * profiled once while its profile is kept, and listed once however
     * many directories reach it. The keys are read at every listing.
     * A file that provides several component types (the profiler prints
     * their profiles with an empty line between them) gives one entry per
     * type, each with the same two file keys. While listings are closed
     * the answer is empty and nothing is profiled.
     */
    std::vector<plinth::Properties> getLoadableModules();
    /*!
     * Closes the listings of the process (the manager does when its
     * shutdown is asked for): profilers that run are killed at once, and
     * listings answer nothing until openListings. Process-wide, as the
     * manager is.
     */
    static void closeListings();
    //! Opens them again (a manager that starts).
    static void openListings();
    static bool listingsClosed();

    //! The first directory + "/" + name that exists (a directory ending
    //! in "/" still gets one more), or an empty text.
    std::string findFile(const std::string& fname, const std::vector<std::string>& load_path);
    //! Whether the file can be opened for reading.
    bool fileExist(const std::string& filename);
    //! The init-function prefix, the path's last component (extension
    //! kept) and the init-function suffix.
    std::string getInitFuncName(const std::string& file_path);

  protected:
    // ---- the steps of a listing (getLoadableModules) ------------------------

    //! Appends the module files of one language that the cache does not
    //! hold yet to modules.
    void getModuleList(const std::string& lang, std::vector<std::string>& modules);
    //! Appends the path to modules unless the cache or modules already
    //! holds the same file. Resolves every path it compares with: a
    //! listing collects through a form that resolves each file once.
    void addNewFile(const std::string& fpath, std::vector<std::string>& modules);
    //! Runs the language's profiler on each path and appends the profiles
    //! that have an "implementation_id" to modprops.
    void getModuleProfiles(const std::string& lang, const std::vector<std::string>& modules,
                           std::vector<plinth::Properties>& modprops);
    //! Drops the cached profiles whose file cannot be read any more.
    void removeInvalidModules();

    //! One loaded module.
    struct DLLEntity
    {
      DLLEntity() : properties("", ""), dll(1) {}
      //! Holds "file_path": the path the module is recorded under.
      plinth::Properties properties;
      //! The open library; released when the entity is destroyed.
      plinth::DynamicLib dll;
    };

    //! Matches an entity whose "file_path" equals the held path exactly.
    class DllPred
    {
    public:
      explicit DllPred(const char* file_path) : m_filepath(file_path != nullptr ? file_path : "") {}
      explicit DllPred(const DLLEntity* dll) : m_filepath(dll->properties["file_path"]) {}
      bool operator()(DLLEntity* dllentity) const
      {
        return m_filepath == dllentity->properties["file_path"];
      }
    private:
      std::string m_filepath;
    };

    //! Named "ModuleManager".
    Logger m_logger;
    //! The manager's configuration tree; read by the constructor only.
    plinth::Properties& m_properties;
    //! The loaded modules, in load order; entities are owned here and
    //! released by unload, unloadAll and the destructor.
    ObjectManager<const char*, DLLEntity, DllPred> m_modules;
    //! Directories searched for a relative module name, in order.
    std::vector<std::string> m_loadPath;
    //! "manager.modules.config_path"; kept for the configuration of
    //! loaded modules, read by no operation here.
    std::vector<std::string> m_configPath;
    bool m_downloadAllowed;
    bool m_absoluteAllowed;
    std::string m_initFuncSuffix;
    std::string m_initFuncPrefix;
    //! The profiles of loadable modules, in the order they were first
    //! made; guarded by m_listingMutex.
    std::vector<plinth::Properties> m_modprofs;
    //! The general load paths as the running listing copied them; guarded
    //! by m_listingMutex.
    std::vector<std::string> m_listingLoadPath;
    //! When the running listing must have answered (its 8 s from the call
    //! on, collection included); empty outside a listing. Guarded by
    //! m_listingMutex.
    std::optional<std::chrono::steady_clock::time_point> m_listingDeadline;

  private:
    //! A key of the manager's configuration, read afresh through the
    //! host's reader (see the constructors), else from the tree.
    std::string setting(const std::string& key);
    //! The manager init functions get (see the constructors).
    Manager* host() const;
    ModuleManager(plinth::Properties& prop, bool hasHost, Manager* host, SettingReader setting);
    //! The checks of loadFromRemote on the file, made under
    //! m_operationMutex on the file it opens (fd, the caller's to close);
    //! throws NotAllowedOperation when it may not be loaded. The path the
    //! module is recorded under.
    std::string checkRemoteFile(const std::string& file_name, int& fd);
    //! load's rules for a name and the path it resolves to; throws what
    //! load throws for the name.
    std::string modulePath(const std::string& file_name);
    //! Opens open_path (the file itself, or a descriptor's name of it) and
    //! records it under file_path; the path.
    std::string openModule(const std::string& file_path, const std::string& open_path);
    //! Calls the init function of the module recorded under file_path;
    //! unloads it again when loadedHere and the function is missing or
    //! fails.
    void runInit(const std::string& file_path, const std::string& init_func, bool loadedHere);
    //! Unloads a module that load with an init function loaded, after its
    //! init function was missing or failed; logs what happens.
    void unloadAfterFailure(const std::string& file_path);

    //! Whether the host and reader below were given at construction
    //! (else the process's are used); set once, read by any thread.
    const bool m_hasHost;
    Manager* const m_host;
    const SettingReader m_setting;
    //! See setUnloader; empty: unload.
    std::function<void(const std::string&)> m_unloader;
    //! Held over each whole public operation that touches the module
    //! table or the load paths (recursive: load with an init function
    //! runs load and symbol, and an init function may load further
    //! modules on its own thread). It keeps one thread from releasing an
    //! entity while another still uses it, and keeps init functions, which
    //! run under it, from running at the same time. An init function that
    //! waits for another thread's module operation would deadlock.
    plinth::Mutex m_operationMutex;
    //! Held over a whole listing: one listing at a time reads and changes
    //! the profile cache. Profilers run under it, never under
    //! m_operationMutex, so loading goes on while a listing runs. A
    //! listing takes m_operationMutex only to copy the load paths, before
    //! this one: m_operationMutex is never awaited while this is held. A
    //! listing waits for it until its own deadline only.
    std::timed_mutex m_listingMutex;
    //! The answer of the last listing that ran, for a listing that could
    //! not take m_listingMutex within its bound. Taken alone, or inside
    //! m_listingMutex; held only to copy.
    std::mutex m_answerMutex;
    std::vector<plinth::Properties> m_lastAnswer;

    //! Whether the running listing must end now: its deadline has passed
    //! or listings are closed (the manager stops). Under m_listingMutex.
    bool listingOver() const;
    //! addNewFile for a listing: seen holds the identities (path text and
    //! resolved path) of the cached files and of those collected so far,
    //! and grows with the file taken.
    void addNewFile(const std::string& fpath, std::vector<std::string>& modules,
                    std::unordered_set<std::string>& seen);
    //! The identities of the files the profile cache holds.
    std::unordered_set<std::string> cachedFiles() const;
  };
}

#endif
