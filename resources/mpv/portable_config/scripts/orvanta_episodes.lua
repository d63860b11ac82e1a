-- The episode list ("episode-data" with the page's JSON: an array of
-- episodes, or an object whose "episodes" member is one). The chosen episode
-- is written as JSON to "<pipe name>-episode-select.json" beside the IPC
-- endpoint, where the program picks it up. "choose <n>" picks the n-th
-- episode (from 1) without the keyboard; "hide" closes the list.
local utils = require("mp.utils")

local overlay = mp.create_osd_overlay("ass-events")
local episodes = {}
local cursor = 1

local function escape(text)
    return (tostring(text):gsub("\\", "\\\\"):gsub("{", "\\{"):gsub("}", "\\}"))
end

local function label(episode, index)
    if type(episode) == "table" then
        return episode.title or episode.name or ("Episode " .. index)
    end
    return tostring(episode)
end

-- The folder and name of the IPC endpoint; on Windows the pipe has no
-- folder, so the choice goes to the temporary directory.
local function choice_path()
    local endpoint = mp.get_property("input-ipc-server", "")
    if endpoint == "" then return nil end
    local pipe_prefix = "\\\\.\\pipe\\"
    if endpoint:sub(1, #pipe_prefix) == pipe_prefix then
        local temp = os.getenv("TEMP") or os.getenv("TMP")
        if not temp then return nil end
        return utils.join_path(temp, endpoint:sub(#pipe_prefix + 1) .. "-episode-select.json")
    end
    local folder, name = utils.split_path(endpoint)
    return utils.join_path(folder, name .. "-episode-select.json")
end

local function draw()
    local lines = { "{\\an7\\pos(40,40)\\fs28\\bord2}" }
    for index, episode in ipairs(episodes) do
        table.insert(lines, (index == cursor and "> " or "   ") .. escape(label(episode, index)) .. "\\N")
    end
    overlay.data = table.concat(lines)
    overlay:update()
end

local BINDINGS

local function hide()
    overlay:remove()
    for _, binding in ipairs(BINDINGS) do mp.remove_key_binding("orvanta-episodes-" .. binding[1]) end
end

-- Written beside and renamed, so that a reader never sees half a file.
local function write_choice(episode)
    local path = choice_path()
    if not path then
        mp.msg.error("no IPC endpoint to place the episode choice beside")
        return
    end
    local text = utils.format_json(episode)
    local file = io.open(path .. ".part", "w")
    if not file then
        mp.msg.error("cannot write " .. path)
        return
    end
    file:write(text)
    file:close()
    os.rename(path .. ".part", path)
    mp.msg.info("episode choice written to " .. path)
end

local function choose(index)
    local episode = episodes[index]
    if episode == nil then return end
    write_choice(episode)
    hide()
end

local function move(step)
    if #episodes == 0 then return end
    cursor = (cursor - 1 + step) % #episodes + 1
    draw()
end

BINDINGS = {
    { "UP", function() move(-1) end },
    { "DOWN", function() move(1) end },
    { "ENTER", function() choose(cursor) end },
    { "KP_ENTER", function() choose(cursor) end },
    { "ESC", hide },
}

mp.register_script_message("episode-data", function(text)
    local data = utils.parse_json(text or "")
    if type(data) == "table" and type(data.episodes) == "table" then data = data.episodes end
    episodes = {}
    if type(data) == "table" then
        for _, episode in ipairs(data) do table.insert(episodes, episode) end
    end
    cursor = 1
    if #episodes == 0 then
        hide()
        return
    end
    for _, binding in ipairs(BINDINGS) do
        mp.add_forced_key_binding(binding[1], "orvanta-episodes-" .. binding[1], binding[2], { repeatable = true })
    end
    draw()
    mp.msg.info("episode list shown with " .. #episodes .. " episodes")
end)

mp.register_script_message("choose", function(index)
    choose(tonumber(index) or 0)
end)

mp.register_script_message("hide", hide)
