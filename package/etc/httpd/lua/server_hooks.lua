-- server_hooks.lua - the package's own steps in the web server's handling
-- of a request, for mod_lua (one interpreter per connection: httpd.conf).
--
-- Each connection is served by a process of its own, which becomes the
-- account that logs in and no other.
--
-- What a connection remembers of its logins: once a request's credentials
-- have passed the password check and every rule, the connection remembers
-- them, by the SHA-1 of their Authorization header (never the password
-- itself), for kSeconds.  A later request on it with the same header is then
-- taken as that account's without the password being hashed again, and,
-- while the server runs the configuration it was made under, without the
-- login map being asked again; every other rule still applies to it.  A
-- login that the password cache let in is remembered too, so the cache's
-- 30 s and these 25 s bound how long a changed password, a locked or an
-- expired account goes on working: under the minute.
--
-- What the account makes: open to its group too (umask 002) where that group
-- is the account's own, its name the account's; the account's alone to
-- write (022) where it is a group that others share, such as users.
--
-- What the file system would refuse is refused first, with a 403 that keeps
-- the connection, so that a write the account may not make is never begun:
-- WebDAV's own handler answers some such refusals with a 500, or breaks off
-- a listing it has begun.  A name may be made, replaced, removed or locked
-- where the account may write and search its directory, and, where that is
-- sticky, the name is the account's or the directory's; a file's properties
-- are changed by whoever may write the file; a folder is listed by whoever
-- may read and search it; a directory is removed or copied whole or not at
-- all.  Refused too is a request that would have the handler move, copy,
-- remove or write a file's state (its properties, in a .DAV directory that
-- others may write) through a link.  Where others may write a directory,
-- the .DAV that holds its files' properties is made sticky, so that each
-- account's databases there are its own.
--
-- A LOCK of a name that is not there makes it an empty file, the account's,
-- and is then served anew as the LOCK of that file, answered 201 as RFC 4918
-- has it (clients then know the file is there: davfs2 saves it with a PUT
-- that must not find it otherwise); a refused lock removes the file again.
-- WebDAV's handler would instead keep a lock-null record in the directory's
-- .DAV, made by the first account that locks a name there and shared by
-- all, whose links it would follow.
--
-- The server's own URL, "/", lists the shared folders that the account may
-- enter, as the alias file names them, and no other: as collections to a
-- WebDAV client (PROPFIND), as links to a browser (GET).  The alias file is
-- read anew for each listing, so that a run's new file may show for the
-- moment until its reload takes effect.
--
-- `OPTIONS *`, which asks about the server as a whole and so names no file
-- whose rules could ask for a login, is answered only on a connection that
-- has logged in.

require "apache2"
-- Debian's lua-posix; without it only accounts of a group of their own are
-- served, whose umask the server's own (002) already is, and refusals are
-- the WebDAV handler's own.
local has_posix, stat = pcall(require, "posix.sys.stat")
local unistd = has_posix and require "posix.unistd"
local libgen = has_posix and require "posix.libgen"
local stdlib = has_posix and require "posix.stdlib"
local fcntl = has_posix and require "posix.fcntl"
local errno = has_posix and require "posix.errno"
local utime = has_posix and require "posix.utime"
local statvfs = has_posix and require "posix.sys.statvfs"
local dirent = has_posix and require "posix.dirent"

local kAliasFile =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav"

local kSeconds = 25
local remembered = {}  -- header's SHA-1 -> {user =, group =, configuration =, since =}

-- The login that `r` repeats, or nil.  A clock set back ends what it
-- remembers, as a clock moved on does.
local function remembered_login(r)
    local header = r.headers_in["Authorization"]
    local login = header and remembered[r:sha1(header)]
    local now = os.time()
    if login and login.since <= now and now < login.since + kSeconds then
        return login
    end
    return nil
end

local function remembered_user(r)
    local login = remembered_login(r)
    return login and login.user
end

local kPidFile = "/var/packages/Lintavo/target/var/run/httpd.pid"

-- Which configuration the server runs now: the server writes its pid file
-- anew, a new file put in place by a rename, each time it takes one up.
local function running_configuration()
    local file = has_posix and stat.stat(kPidFile)
    return file and (file.st_ino .. ":" .. file.st_ctime) or nil
end

-- translate_name, first: `OPTIONS *` of a connection that has not logged in
-- gets the refusal that a missing password gets.  A login that the
-- connection remembers is its account and group (LINTAVO_LOGIN) without the
-- login map's answer, which every worker waits its turn for, while the
-- configuration it was made under is the server's: after a reload the map
-- says that this process's is replaced, and the request is handed on
-- (httpd.conf).  The configuration is noted before the map is asked, so
-- that a login it lets in is not remembered under a later one.
function server_options(r)
    -- A sub-request (one for each entry of a listing) takes its login from
    -- its request.
    if not r.is_initial_req then
        return apache2.DECLINED
    end
    local login = remembered_login(r)
    if r.unparsed_uri == "*" and not login then
        return 401
    end
    local running = running_configuration()
    r.notes["lintavo-configuration"] = running
    if login and login.group and running and login.configuration == running then
        r.subprocess_env["LINTAVO_LOGIN"] = login.user .. ":" .. login.group
    end
    return apache2.DECLINED
end

-- access_checker, first: a login that the connection remembers is the
-- request's user, so that the rules grant it without a password check.  A
-- request that a replaced configuration hands on to the new one is logged
-- there with its user, and here without.
function known_login(r)
    local user = not r.subprocess_env["LINTAVO_STALE"] and remembered_user(r)
    if user then
        r.user = user
        r.ap_auth_type = "Basic"
        r.notes["lintavo-remembered"] = "1"
    end
    return apache2.DECLINED
end

-- map_to_storage, before the server's own walk of the file's path, which
-- refuses a symbolic link on it with a 403 before any login is checked: a
-- client without the password would learn which names are links, in folders
-- it may not even enter.  On a connection that has not logged in with these
-- credentials, a path through a link has the directory that holds the link
-- walked instead, whose rules ask for the login, and the fixups below refuse
-- it once the login has passed: every wrong password gets the same 401.
function link_after_login(r)
    local path = r.filename
    -- A sub-request comes after its request's login has passed.
    if not r.is_initial_req or not has_posix or remembered_user(r) or not path or
       path:sub(1, 1) ~= "/" then
        return apache2.DECLINED
    end
    local walked = ""
    for name in path:gmatch("[^/]+") do
        local next_path = walked .. "/" .. name
        local entry = stat.lstat(next_path)
        if not entry then
            break
        elseif stat.S_ISLNK(entry.st_mode) ~= 0 then
            r.notes["lintavo-link"] = next_path
            r.filename = walked == "" and "/" or walked
            break
        elseif stat.S_ISDIR(entry.st_mode) == 0 then
            break
        end
        walked = next_path
    end
    return apache2.DECLINED
end

local kSticky = 512  -- S_ISVTX, 01000

-- Whether the account may make, replace, rename or remove the name `path`.
local function may_change(path)
    local dir = libgen.dirname(path)
    local parent, entry = stat.lstat(dir), stat.lstat(path)
    if not parent or stat.S_ISDIR(parent.st_mode) == 0 then
        return true  -- WebDAV's 409: no such directory
    end
    if unistd.access(dir, "wx") ~= 0 then
        return false
    end
    if not entry or parent.st_mode & kSticky == 0 then
        return true
    end
    local me = unistd.geteuid()
    return entry.st_uid == me or parent.st_uid == me
end

-- Where WebDAV's handler keeps the state of `path` (its properties): the
-- .DAV directory beside a file, or in a folder, and the name there.
local function state_of(path)
    local entry = stat.lstat(path)
    if entry and stat.S_ISDIR(entry.st_mode) ~= 0 then
        return path .. "/.DAV", ".state_for_dir"
    end
    return libgen.dirname(path) .. "/.DAV", libgen.basename(path)
end

-- The property databases of `path` that are there, in each form the
-- database may take in .DAV: a list of {path =, entry = its lstat}.
local function state_files(path)
    local dir, name = state_of(path)
    local found = {}
    for _, suffix in ipairs({"", ".dir", ".pag"}) do
        local db = dir .. "/" .. name .. suffix
        local entry = stat.lstat(db)
        if entry then
            found[#found + 1] = {path = db, entry = entry}
        end
    end
    return found
end

-- Whether the account may write where the properties of `path` are kept:
-- the directory, and the database that another account's request may have
-- made there already.
local function may_keep_properties(path)
    local dir = state_of(path)
    if unistd.access(path, "w") ~= 0 or
       unistd.access(stat.lstat(dir) and dir or libgen.dirname(dir), "wx") ~= 0 then
        return false
    end
    for _, db in ipairs(state_files(path)) do
        if unistd.access(db.path, "w") ~= 0 then
            return false
        end
    end
    return true
end

-- Whether the account may rename or remove the property databases of
-- `path` that lie in its .DAV, as a MOVE or DELETE of `path` does: in a
-- sticky .DAV only its own, or all where the .DAV is its own.
local function may_change_state(path)
    for _, db in ipairs(state_files(path)) do
        if not may_change(db.path) then
            return false
        end
    end
    return true
end

-- Whether `path`, a file, has properties that a MOVE or COPY takes along.
local function has_state(path)
    local entry = stat.lstat(path)
    return entry ~= nil and stat.S_ISDIR(entry.st_mode) == 0 and #state_files(path) > 0
end

-- Makes the .DAV directory that is to hold the state of `path`, where it is
-- missing and others may write the directory it lies in: the handler would
-- make it the first account's own, which no other account could then write
-- (their properties refused), or every account's to replace the others'
-- databases.  It takes the directory's mode, and its group where that is
-- setgid, with the sticky bit: each account writes the databases it made,
-- those of the files it may write, and removes no other's.
local function make_shared_state_dir(path)
    local dir = state_of(path)
    local holder = stat.lstat(libgen.dirname(dir))
    if not holder or stat.S_ISDIR(holder.st_mode) == 0 or
       holder.st_mode & tonumber("022", 8) == 0 or stat.lstat(dir) then
        return
    end
    if stat.mkdir(dir, tonumber("700", 8)) == 0 then
        stat.chmod(dir, (holder.st_mode & tonumber("3777", 8)) | kSticky)
    end
end

-- Whether the state of `path` leads the handler through no link: the
-- handler opens it by name, following links, so that one planted there by
-- whoever else may write the directory would have it read or write what
-- the link names, as the account.  No .DAV at all, or a directory whose
-- entry for the name (in each form the database may take) is missing or a
-- file of one name.
local function state_is_plain(path)
    local dir = state_of(path)
    local state = stat.lstat(dir)
    if not state then
        return true
    end
    if stat.S_ISDIR(state.st_mode) == 0 then
        return false
    end
    for _, db in ipairs(state_files(path)) do
        if stat.S_ISREG(db.entry.st_mode) == 0 or db.entry.st_nlink ~= 1 then
            return false
        end
    end
    return true
end

-- The URL path that `path` lies in (its parent's, without a slash at the end).
local function parent_url(path)
    return (path:gsub("/+$", ""):match("^(.*)/[^/]*$") or "")
end

-- Whether the MOVE `r` of `path` may rewrite what the file system would have
-- it rewrite: a directory that moves to another directory has its ".."
-- changed, which only one who may write that directory may.
local function may_move(r, path)
    local entry = stat.lstat(path)
    if not entry or stat.S_ISDIR(entry.st_mode) == 0 then
        return true
    end
    local to = (r.headers_in["Destination"] or ""):gsub("^[A-Za-z][A-Za-z0-9+.-]*://[^/]*", "")
    to = to:gsub("[?#].*$", ""):gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end)
    return parent_url(to) == parent_url(r.uri) or unistd.access(path, "w") == 0
end

-- Whether `check(entry)` holds for every path below the directory `path`,
-- which must be readable and searchable to be walked, as WebDAV's handler
-- walks it; links are not followed.
local function holds_below(path, check)
    if unistd.access(path, "rx") ~= 0 then
        return false
    end
    local ok, names = pcall(dirent.dir, path)
    if not ok or type(names) ~= "table" then
        return false
    end
    for _, name in ipairs(names) do
        if name ~= "." and name ~= ".." then
            local entry = path .. "/" .. name
            local info = stat.lstat(entry)
            if info and (not check(entry, info) or
                         (stat.S_ISDIR(info.st_mode) ~= 0 and not holds_below(entry, check))) then
                return false
            end
        end
    end
    return true
end

-- Whether a DELETE of `path` may remove all of it: the handler removes what
-- it can of a directory and answers 207 for the rest, which would leave a
-- tree half removed.
local function may_remove_all(path)
    local entry = stat.lstat(path)
    return not entry or stat.S_ISDIR(entry.st_mode) == 0 or
           holds_below(path, may_change)
end

-- Whether a COPY of `path`, which is there, may read all of what it copies,
-- for the same reason: a directory and all below it unless the request's
-- Depth is 0.
local function may_read_all(r, path)
    local entry = stat.lstat(path)
    if stat.S_ISDIR(entry.st_mode) == 0 then
        return unistd.access(path, "r") == 0
    end
    if r.headers_in["Depth"] == "0" then
        return unistd.access(path, "rx") == 0
    end
    return holds_below(path, function(below, info)
        return stat.S_ISLNK(info.st_mode) ~= 0 or
               unistd.access(below, stat.S_ISDIR(info.st_mode) ~= 0 and "rx" or "r") == 0
    end)
end

-- The path of the file that request `r` names, there or not, without a
-- slash at its end: as WebDAV's handler takes it.
local function target_path(r)
    return ((r.filename .. (r.path_info or "")):gsub("(.)/+$", "%1"))
end

-- Whether the file system lets the account do what request `r` asks, and
-- whatever state of the file the handler would move, copy, remove or write
-- is plain: a COPY's or MOVE's destination is its own sub-request, of the
-- same method.
local function allowed(r)
    local path = target_path(r)
    local method = r.method
    if method == "MOVE" and r.is_initial_req then
        return may_change(path) and state_is_plain(path) and may_change_state(path) and
               may_move(r, path)
    elseif method == "MOVE" or method == "DELETE" or (method == "COPY" and not r.is_initial_req) then
        return may_change(path) and state_is_plain(path) and may_change_state(path) and
               (method ~= "DELETE" or may_remove_all(path))
    elseif method == "PUT" or method == "MKCOL" or method == "LOCK" then
        return may_change(path)
    elseif method == "COPY" then
        return not stat.lstat(path) or (may_read_all(r, path) and state_is_plain(path))
    elseif method == "PROPPATCH" then
        return may_keep_properties(path) and state_is_plain(path)
    elseif method == "PROPFIND" and r.headers_in["Depth"] ~= "0" then
        local entry = stat.lstat(path)
        return not entry or stat.S_ISDIR(entry.st_mode) == 0 or unistd.access(path, "rx") == 0
    end
    return true
end

-- `text` as a URL path: every byte but letters, digits, "/" and "-._~"
-- percent-encoded.
local function url_path(text)
    return (text:gsub("[^A-Za-z0-9/._~-]", function(c) return string.format("%%%02X", c:byte()) end))
end

-- Makes the new name `path` an empty file, and has request `r` served anew,
-- now that it names one; nil, or the status of the failure.  A name there
-- already, a link too, is left as it is.
local function make_locked_name(r, path)
    local fd, _, code = fcntl.open(path, fcntl.O_WRONLY | fcntl.O_CREAT | fcntl.O_EXCL, tonumber("666", 8))
    if fd then
        unistd.close(fd)
        -- Dated a moment before, so that its entity tag is strong at once:
        -- the server marks the tag of a file changed within the second weak,
        -- and no weak tag satisfies an If-Match, with which davfs2 saves a
        -- new name that it has renamed.
        local before = os.time() - 2
        utime.utime(path, before, before)
        -- Marked as this request's (REDIRECT_LINTAVO_CREATED in the
        -- environment of the request served anew); a file that another
        -- request made meanwhile is left to that one.
        r.subprocess_env["LINTAVO_CREATED"] = "1"
        r.notes["lintavo-created"] = path
    elseif code == errno.ENOSPC or code == errno.EDQUOT then
        return 507
    elseif code ~= errno.EEXIST then
        return nil  -- the handler answers, as for any name it cannot lock
    end
    -- mod_rewrite's handler, after this one, serves it anew at its URL.
    r.handler = "redirect-handler"
    r.filename = "redirect:" .. url_path(r.uri)
    return nil
end

local moving_state = false  -- whether this connection's MOVE or COPY takes properties along

-- fixups: a request that passed the password check and every rule, in the
-- process that has become its account (LINTAVO_ACCOUNT, of group
-- LINTAVO_GROUP, as the login map named them).
function as_the_account(r)
    -- A listing looks each entry up with a GET sub-request, which serves
    -- nothing; nor does the server redirect a GET or HEAD within itself.
    if not r.is_initial_req and (r.method == "GET" or r.method == "HEAD") then
        return apache2.DECLINED
    end
    -- Only a request's own login is remembered: a sub-request's or a
    -- redirect's is its request's, which would be remembered anew.
    local header = r.headers_in["Authorization"]
    if header and r.user and r.is_initial_req and not r.notes["lintavo-remembered"] then
        remembered[r:sha1(header)] = {user = r.user, group = r.subprocess_env["LINTAVO_GROUP"],
                                      configuration = r.notes["lintavo-configuration"],
                                      since = os.time()}
    end
    if r.notes["lintavo-link"] then
        return 403
    end
    local account = r.subprocess_env["LINTAVO_ACCOUNT"]
    local own_group = account and r.subprocess_env["LINTAVO_GROUP"] == account
    if has_posix then
        stat.umask(tonumber(own_group and "002" or "022", 8))
    elseif not own_group then
        r:err("cannot set the umask of an account of a shared group: " .. tostring(stat))
        return 500
    end
    if not has_posix or not account or r.subprocess_env["LINTAVO_STALE"] then
        return apache2.DECLINED
    end
    if not allowed(r) then
        return 403
    end
    local path = target_path(r)
    -- The property database answers a full disk with a 500 of its own.
    if r.method == "PROPPATCH" then
        local room = statvfs.statvfs(libgen.dirname(path))
        if room and (room.f_bavail == 0 or room.f_favail == 0) then
            return 507
        end
        make_shared_state_dir(path)
    elseif r.method == "MOVE" or r.method == "COPY" then
        -- The destination's sub-request follows its own request's, on this
        -- connection.
        if r.is_initial_req then
            moving_state = has_state(path)
        elseif moving_state then
            make_shared_state_dir(path)
        end
    end
    return apache2.DECLINED
end

-- handler of every URL, before WebDAV's: a LOCK of a new name, once the
-- fixups above have let it through.
function new_name_locked(r)
    local account = r.subprocess_env["LINTAVO_ACCOUNT"]
    if r.method ~= "LOCK" or not r.is_initial_req or not has_posix or not account or
       r.subprocess_env["LINTAVO_STALE"] then
        return apache2.DECLINED
    end
    local path = target_path(r)
    if stat.lstat(path) then
        return apache2.DECLINED
    end
    return make_locked_name(r, path) or apache2.DECLINED
end

local locked = {}  -- path -> true: a new name's LOCK that was granted

-- output filter of every LOCK's answer, before its status goes out: the
-- LOCK that new_name_locked has served anew, granted (a refusal passes no
-- filter of this kind).
function created_by_lock(r)
    if r.method == "LOCK" and r.subprocess_env["REDIRECT_LINTAVO_CREATED"] and r.status == 200 then
        r.status = 201
        locked[target_path(r)] = true
    end
end

-- log: the request that new_name_locked served anew, once it is answered.
-- A LOCK that was not granted leaves no file.
function after_lock(r)
    local path = r.notes["lintavo-created"]
    if not path then
        return apache2.DECLINED
    end
    local entry = stat.lstat(path)
    if not locked[path] and entry and stat.S_ISREG(entry.st_mode) ~= 0 and entry.st_size == 0 and
       entry.st_uid == unistd.geteuid() then
        os.remove(path)
    end
    locked[path] = nil
    return apache2.DECLINED
end

-- The shared folders that the account may enter, sorted by name, each
-- {name =, mtime =}: the first of each name in the alias file, a directory
-- whose path leads through no symbolic link (the server serves no other),
-- that the account may search.
local function folders_to_enter()
    local folders, seen = {}, {}
    local file = has_posix and io.open(kAliasFile, "r")
    if not file then
        return folders
    end
    for line in file:lines() do
        local name, path = line:match('^Alias "/([^"]*)" "([^"]*)"$')
        if name and not seen[name] then
            seen[name] = true
            path = path:gsub("/+", "/"):gsub("(.)/$", "%1")
            local entry = stat.lstat(path)
            if entry and stat.S_ISDIR(entry.st_mode) ~= 0 and stdlib.realpath(path) == path and
               unistd.access(path, "x") == 0 then
                folders[#folders + 1] = {name = name, mtime = entry.st_mtime}
            end
        end
    end
    file:close()
    table.sort(folders, function(a, b) return a.name < b.name end)
    return folders
end

local function collection_xml(href, mtime)
    return "<D:response><D:href>" .. href .. "</D:href><D:propstat><D:prop>" ..
           "<D:resourcetype><D:collection/></D:resourcetype>" ..
           "<D:getlastmodified>" .. os.date("!%a, %d %b %Y %H:%M:%S GMT", mtime) ..
           "</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status>" ..
           "</D:propstat></D:response>\n"
end

-- handler of "/": OPTIONS, GET and HEAD, PROPFIND of Depth 0 or 1 (the
-- rules let no other method through).
function shared_folders(r)
    -- A request that a replaced configuration hands on is answered by the
    -- new one, which checks its password.
    if r.subprocess_env["LINTAVO_STALE"] then
        return apache2.DECLINED
    end
    if r.method == "OPTIONS" then
        r.headers_out["DAV"] = "1,2"
        r.headers_out["MS-Author-Via"] = "DAV"
        r.headers_out["Allow"] = "OPTIONS,GET,HEAD,PROPFIND"
        r.content_type = "text/plain"
        return apache2.OK
    end
    if r.method == "PROPFIND" then
        local depth = r.headers_in["Depth"] or "infinity"
        if depth ~= "0" and depth ~= "1" then
            return 403  -- as for any folder: the server lists one level at a time
        end
        r.status = 207
        r.content_type = 'text/xml; charset="utf-8"'
        r:puts('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n')
        local aliases = has_posix and stat.stat(kAliasFile)
        r:puts(collection_xml("/", aliases and aliases.st_mtime or os.time()))
        for _, folder in ipairs(depth == "1" and folders_to_enter() or {}) do
            r:puts(collection_xml("/" .. url_path(folder.name) .. "/", folder.mtime))
        end
        r:puts("</D:multistatus>\n")
        return apache2.OK
    end
    r.content_type = "text/html; charset=utf-8"
    r:puts('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Shared folders</title>' ..
           "</head><body><h1>Shared folders</h1><ul>\n")
    for _, folder in ipairs(folders_to_enter()) do
        r:puts('<li><a href="/' .. url_path(folder.name) .. '/">' .. r:escape_html(folder.name) ..
               "</a></li>\n")
    end
    r:puts("</ul></body></html>\n")
    return apache2.OK
end
