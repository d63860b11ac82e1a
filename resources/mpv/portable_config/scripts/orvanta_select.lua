-- The audio and subtitle selector ("open", "close"): one list of the
-- stream's tracks, chosen with the arrow keys and Enter.
local overlay = mp.create_osd_overlay("ass-events")
local entries = {}
local cursor = 1

local function escape(text)
    return (tostring(text):gsub("\\", "\\\\"):gsub("{", "\\{"):gsub("}", "\\}"))
end

local function collect()
    entries = { { kind = "sid", id = "no", label = "Subtitles: off" } }
    for _, track in ipairs(mp.get_property_native("track-list") or {}) do
        if track.type == "audio" or track.type == "sub" then
            local name = track.title or track.lang or ("#" .. track.id)
            table.insert(entries, {
                kind = track.type == "audio" and "aid" or "sid",
                id = track.id,
                label = (track.type == "audio" and "Audio: " or "Subtitles: ") .. name ..
                        (track.selected and "  *" or ""),
            })
        end
    end
    cursor = math.min(math.max(cursor, 1), #entries)
end

local function draw()
    local lines = { "{\\an7\\pos(40,40)\\fs28\\bord2}" }
    for index, entry in ipairs(entries) do
        table.insert(lines, (index == cursor and "> " or "   ") .. escape(entry.label) .. "\\N")
    end
    overlay.data = table.concat(lines)
    overlay:update()
end

local close

local function choose()
    local entry = entries[cursor]
    if entry then mp.set_property(entry.kind, tostring(entry.id)) end
    close()
end

local function move(step)
    cursor = (cursor - 1 + step) % #entries + 1
    draw()
end

local BINDINGS = {
    { "UP", function() move(-1) end },
    { "DOWN", function() move(1) end },
    { "ENTER", choose },
    { "KP_ENTER", choose },
    { "ESC", function() close() end },
}

close = function()
    overlay:remove()
    for _, binding in ipairs(BINDINGS) do mp.remove_key_binding("orvanta-select-" .. binding[1]) end
end

mp.register_script_message("open", function()
    collect()
    for _, binding in ipairs(BINDINGS) do
        mp.add_forced_key_binding(binding[1], "orvanta-select-" .. binding[1], binding[2], { repeatable = true })
    end
    draw()
end)

mp.register_script_message("close", function() close() end)
