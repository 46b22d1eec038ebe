-- Every thread of the workstation at work at once: downloads (a worker
-- each) from the checker's HTTP peer, TCP connections to a listener of our
-- own reached by a host name (looked up on a worker), notes mixed on the
-- audio thread while the audio capture takes them in, a GIF recording and
-- screenshots. The window manager (process 3) does it all once the checker
-- has written "/ports.txt" (the peer's port and a free one to listen on);
-- it prints a tally and ends the program.
_apply_system_settings({network_access = true})
_create_process_from_code("while true do flip() end", "idle", "/system/idle.lua")
local wm = _create_process_from_code([[
  printh("ready")
  while not fstat("/ports.txt") do flip() end
  local http, listen = string.match(fetch("/ports.txt"), "(%d+) (%d+)")
  local url = "http://127.0.0.1:" .. http .. "/body/"
  local listener = assert(_create_tcp_socket(tonumber(listen), "*"))

  -- A fading sine at instrument 0 of base 0x30000.
  poke(0x553C, 3)
  poke(0x553A, 64)
  poke(0x5538, 64)
  local inst = 0x40000
  poke(inst, 0x00, 0x01, 0, 0, 0x06, 64, 0, 0)
  for k = 1, 5 do poke(inst + 4 + 4 * k, 0x01, 0, 0, 0) end
  poke(inst + 32, 0x00, 0x02, 0, 0, 0x02, 64, 0, 0)
  for k = 1, 3 do poke(inst + 36 + 4 * k, 0x01, 0, 0, 0) end
  poke(inst + 0x100 + 9, 16)

  -- A GIF of the 64x32 corner, then the screenshots, named "rec".
  poke2(64, 0, 0, 64, 32, 1, 0, 0, 1)
  poke(96, string.byte("rec", 1, 3))
  poke(99, 0)
  _signal(65)
  _signal(18)
  _signal(16)

  -- 120 downloads, at most 8 at a time.
  local jobs, running, started, downloads = {}, 0, 0, 0
  local clients, servers, replies = {}, {}, 0
  local n = 0
  while n < 240 or started < 120 or running > 0 or replies < 20 do
    n += 1
    for y = 0, 31 do memset(0x10000 + y * 480, (n + y) % 64, 64) end
    if n % 4 == 0 and n <= 240 then note(48 + n % 24, 0, 64, 0, 0, n % 8) end
    if n % 60 == 0 and n <= 240 then _signal(21) end
    if started < 120 and running < 8 then
      started += 1
      local size = 1000 + 1997 * started
      jobs[_fetch_remote(url .. size)] = size
      running += 1
    end
    for id, size in pairs(jobs) do
      local body, _, err = _fetch_remote_result(id)
      if body or err then
        downloads += body and #body == size and 1 or 0
        jobs[id] = nil
        running -= 1
      end
    end
    if n % 8 == 0 and #clients < 24 then
      clients[#clients + 1] = _create_tcp_socket(tonumber(listen), "localhost")
    end
    local s = _accept_socket(listener)
    if s then servers[#servers + 1] = s end
    for _, c in ipairs(clients) do _write_socket(c, "ping") end
    for _, s in ipairs(servers) do
      local got = _read_socket(s)
      if got and #got > 0 then replies += 1 end
    end
    flip()
  end
  _signal(16)
  _signal(19)
  for _, c in ipairs(clients) do _close_socket(c) end
  for _, s in ipairs(servers) do _close_socket(s) end
  printh("downloads " .. downloads .. " replies " .. tostring(replies >= 20))
  _signal(33)
  while true do flip() end]], "wm", "/system/wm.lua")
while true do
  _run_process_slice(wm, 0.9)
  flip()
end
