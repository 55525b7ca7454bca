-- login_memo.lua - what a connection remembers of the logins it made, for
-- the web server's mod_lua (one interpreter per connection: httpd.conf).
--
-- Each connection is served by a process of its own, which becomes the
-- account that logs in and no other.  Once a request's credentials have
-- passed the password check and every rule, the connection remembers them,
-- by the SHA-1 of their Authorization header (never the password itself),
-- for kSeconds.  A later request on it with the same header is then taken as
-- that account's without the password being hashed again; every rule but the
-- password check still applies to it.  The password cache's lifetime and
-- this one's add up to the minute within which a changed password, a locked
-- or an expired account takes effect.
--
-- `OPTIONS *`, which asks about the server as a whole and so names no file
-- whose rules could ask for a login, is answered only on a connection that
-- has logged in.

require "apache2"

local kSeconds = 30
local remembered = {}  -- header's SHA-1 -> {user =, since =}

-- The account of the login that `r` repeats, or nil.  A clock set back ends
-- what it remembers, as a clock moved on does.
local function remembered_user(r)
    local header = r.headers_in["Authorization"]
    local login = header and remembered[r:sha1(header)]
    local now = os.time()
    if login and login.since <= now and now < login.since + kSeconds then
        return login.user
    end
    return nil
end

-- translate_name, first: `OPTIONS *` of a connection that has not logged in
-- gets the refusal that a missing password gets.
function server_options(r)
    if r.unparsed_uri == "*" and not remembered_user(r) then
        return 401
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

-- fixups: a request that passed the password check and every rule.
function remember_login(r)
    local header = r.headers_in["Authorization"]
    if header and r.user and not r.notes["lintavo-remembered"] then
        remembered[r:sha1(header)] = {user = r.user, since = os.time()}
    end
    return apache2.DECLINED
end
