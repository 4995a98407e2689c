# The command line: renders a model file to a picture as the host's menus would:
# the root path, the Pass commands from the model, the render command, the wait for
# the render, and the save command with the picture's path.
#
# While it renders, what the process writes (the Ruby console, the system's
# diagnostics and notifications) is kept, not shown: VemraHost.keep_texts writes it
# to the log file and shows it live as the options say, and a failed render shows the
# last lines kept. The command line's own lines go through error, warning and
# VemraHost.say; the progress line is drawn by the main loop.
module Vemra
  USAGE = "usage: vemra render MODEL -o PICTURE [--quality preview|standard|presentation]\n" \
          "                    [--threads N] [--max-faces N] [--log FILE] [--verbose | --quiet]\n" \
          "       vemra --help | --version"
  MAX_FACES = 100_000_000  # the default of --max-faces
  QUALITY = "standard"     # the default of --quality
  INCHES_PER_METRE = 39.37008  # a model's coordinates are inches
  HELP = <<~TEXT
    #{USAGE}

    Renders MODEL (a .json model, or an .obj file with its .mtl materials) and writes
    the picture. The options may also come before the command, and a long option may
    take its value in the same word (--threads=8).

      -o PICTURE    the picture to write: .png, .jpg, .jpeg, .tif or .tiff, in a
                    folder that exists and can be written (checked before MODEL is read)
      --quality Q   preview (no anti-aliasing), standard (ray-traced, anti-aliased;
                    unless given) or presentation (standard with the global
                    illumination the template's Presentation asks for)
      --threads N   N from 1 to 64 (one for each processor unless given); the
                    picture does not depend on it
      --max-faces N refuses a model that draws more than N faces, a component's
                    once for each of its instances (100000000 unless given)
      --log FILE    writes the Ruby console's texts, the system's diagnostics and the
                    session's notifications to FILE
      --verbose     shows those texts on standard error as they come
      --quiet       shows nothing but errors
      -h, --help    shows this help
      --version     shows the rendering system's version

    Standard error shows the render's progress from the loading of MODEL on (one line
    rewritten in place on a terminal, a line per stage otherwise), and a failed
    render's reason with the last 20 lines of those texts (a picture that could not
    be saved only with the system's reason); standard output the
    picture written, its size and the time taken. A render takes as long as it needs:
    there is no time limit.

    Textures, images and material libraries the model names are read when they are
    regular files of at most 256 MB; any other is skipped with a warning, as a
    missing one is. SIGINT and SIGTERM stop the render; no picture is written then.

    Exit status: 0 the picture was written; 1 the picture's path or the model was
    refused, or no picture was written; 2 wrong arguments; 3 the render did not
    complete, or gave a picture of one colour everywhere although faces are in view;
    130 after SIGINT, 143 after SIGTERM.
  TEXT
  COMMANDS = { "preview" => :CVDoCorvanePreviewRender, "standard" => :CVDoCorvaneStandardRender,
               "presentation" => :CVDoCorvanePresentationRender }.freeze
  # The lighting phases each quality's render runs before the render itself (the
  # Presentation method's GI bounces the light and gathers it), for what the progress
  # line's stages count.
  LIGHTING_PHASES = { "presentation" => 2 }.freeze
  TYPES = { ".png" => "png", ".jpg" => "jpg", ".jpeg" => "jpg", ".tif" => "tiff", ".tiff" => "tiff" }.freeze
  # The options that take a value, and what each sets.
  VALUED = { "--quality" => :quality, "--threads" => :threads, "--max-faces" => :max_faces, "-o" => :output,
             "--log" => :log }.freeze
  FLAGS = %w[--verbose --quiet -h --help].freeze

  class UsageError < StandardError; end

  # The command line's own one-line reports: an error is always shown, a warning
  # unless --quiet.
  def self.error(text)
    VemraHost.say(:error, "vemra: #{text}")
  end

  def self.warning(text)
    VemraHost.say(:warning, "vemra: warning: #{text}")
  end

  # The command first: options given before it (with their values) are taken as its own.
  def self.command_first(argv)
    i = 0
    i += VALUED.key?(argv[i]) ? 2 : 1 while i < argv.size && argv[i].start_with?("-") &&
                                            !%w[-h --help --version].include?(argv[i])
    return argv.dup if i.zero? || i >= argv.size
    [argv[i], *argv[0...i], *argv[(i + 1)..]]
  end

  # A long option's value given in the same word (--quality=preview), as getopt_long
  # takes it, in two words, where it is checked as it is given so; a value already taken
  # by the option before it stays as it is.
  def self.values_apart(argv)
    args = []
    i = 0
    while i < argv.size
      a = argv[i]
      name, value = a.split("=", 2)
      if VALUED.key?(a)
        args.push(*argv[i, 2])
        i += 2
        next
      elsif value && name.start_with?("--") && VALUED.key?(name)
        args.push(name, value)
      elsif value && (FLAGS + %w[--version]).include?(name) && name.start_with?("--")
        raise UsageError, "#{name} takes no value\n#{USAGE}"
      else
        args << a
      end
      i += 1
    end
    args
  end

  def self.parse(argv)
    args = command_first(values_apart(argv))
    first = args.shift
    return { help: true } if ["-h", "--help"].include?(first)
    return { version: true } if first == "--version" && args.empty?
    raise UsageError, "a command is needed\n#{USAGE}" if first.nil?
    raise UsageError, "unknown command #{first.inspect}\n#{USAGE}" unless first == "render"
    options = { show: :normal, max_faces: MAX_FACES.to_s, quality: QUALITY }
    until args.empty?
      a = args.shift
      if VALUED.key?(a)
        raise UsageError, "#{a} needs a value\n#{USAGE}" if args.empty? || VALUED.key?(args.first) ||
                                                           FLAGS.include?(args.first)
        options[VALUED[a]] = args.shift
        next
      end
      case a
      when "-h", "--help" then return { help: true }
      when "--verbose", "--quiet"
        show = a.delete_prefix("--").to_sym
        raise UsageError, "--verbose and --quiet do not go together\n#{USAGE}" unless [:normal, show].include?(options[:show])
        options[:show] = show
      else
        raise UsageError, "unknown argument #{a.inspect}\n#{USAGE}" if a.start_with?("-") || options[:model]
        options[:model] = a
      end
    end
    raise UsageError, "a model file is needed\n#{USAGE}" unless options[:model]
    raise UsageError, "--quality is one of preview, standard, presentation\n#{USAGE}" unless COMMANDS.key?(options[:quality])
    raise UsageError, "-o PICTURE is needed\n#{USAGE}" unless options[:output]
    if options[:log] && File.identical?(options[:log], options[:model])
      raise UsageError, "the log would overwrite the model file #{options[:model]}\n#{USAGE}"
    end
    raise UsageError, "--max-faces takes a whole number from 1" unless options[:max_faces] =~ /\A\d+\z/ &&
                                                                      options[:max_faces].to_i >= 1
    options[:max_faces] = options[:max_faces].to_i
    if options[:threads]
      raise UsageError, "--threads takes a whole number from 1 to 64" unless options[:threads] =~ /\A\d+\z/ &&
                                                                             (1..64).cover?(options[:threads].to_i)
      options[:threads] = options[:threads].to_i
    end
    options
  end

  # Why the picture cannot be written where -o puts it, or nil: its suffix names no
  # type, its folder is missing, cannot be written or is one of the kernel's (/proc,
  # /sys), or a folder has its name (the picture is saved beside and renamed over what
  # is there). Asked before the model is read, so that a render is never wasted on it.
  def self.output_refused(output)
    unless TYPES.key?(File.extname(output).downcase)
      return "cannot write #{output}: the picture's name ends in .png, .jpg, .jpeg, .tif or .tiff"
    end
    folder = File.dirname(File.expand_path(output))
    problem = if !File.exist?(folder) then "the folder #{folder} does not exist"
              elsif !File.directory?(folder) then "#{folder} is not a folder"
              elsif (kind = VemraHost.kernel_file_system(folder))
                "the folder #{folder} is in the system's #{kind} file system, which takes no pictures"
              elsif !File.writable?(folder) then "the folder #{folder} cannot be written"
              elsif File.directory?(output) then "it is a folder"
              end
    problem && "cannot write #{output}: #{problem}"
  end

  SIGNALS = { 2 => "SIGINT", 15 => "SIGTERM" }.freeze

  # After SIGINT or SIGTERM: says so and answers 128 + the signal's number; nil before.
  def self.interrupted(output)
    signal = VemraHost.signal_received
    return nil if signal.zero?
    error("interrupted by #{SIGNALS.fetch(signal, "signal #{signal}")}: no picture was written to #{output}")
    128 + signal
  end

  # Answers the exit status: 0 written, 1 a refused picture's path or model or no
  # picture (also for want of memory), 2 usage, 3 the render did not complete,
  # 128 + the signal's number when interrupted.
  def self.run(argv, root)
    @stage = @output = nil
    @saving_failed = false
    options = parse(argv)
    return help if options[:help]
    return version if options[:version]
    if (problem = output_refused(options[:output]))
      error(problem)
      return 1
    end
    @output = options[:output]
    started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    status = nil
    sync = $stdout.sync
    begin
      problem = VemraHost.keep_texts(options[:show], options[:log])
      if problem
        error(problem)
        return status = 1
      end
      $stdout.sync = true  # the console's texts reach the log in their order
      status = render(options, root, started)
    ensure
      $stdout.flush
      $stderr.flush
      $stdout.sync = sync
      # An interruption's one line is all it says, as does a save that failed with the
      # system's reason (the render's texts say nothing of the disk); another failure (an
      # exception too) shows the log's last lines.
      VemraHost.release_texts(status.nil? || (status != 0 && status < 128 && !@saving_failed))
    end
    status
  rescue UsageError => e
    error(e.message)
    2
  rescue NoMemoryError
    out_of_memory(@stage)
  end

  # Says that memory ran out (while `stage`, when known) and answers 1.
  def self.out_of_memory(stage)
    error("memory ran out#{stage && " while #{stage}"}#{@output && ": no picture was written to #{@output}"}")
    1
  end

  def self.help
    $stdout.puts HELP
    0
  end

  def self.version
    $stdout.puts "vemra #{VemraHost.version}"
    0
  end

  # Whether memory ran out since the count of shortfalls was `before`, or the render
  # says it did.
  def self.short_of_memory?(before)
    VemraHost.memory_shortfalls > before || VemraHost.render_short_of_memory?
  end

  # Where the render command was when it stopped: before the system started, before
  # the render began (scenes counts those begun before) or in the render.
  def self.render_stage(scenes)
    return "starting the rendering system" unless VemraHost.system_started?
    return "converting the model" unless VemraHost.scenes_made > scenes
    "rendering"
  end

  def self.render(options, root, started)
    @stage = "reading the model"
    VemraHost.show_loading  # reading a large model takes a while
    VemraHost.reading_threads(options[:threads] || 0)  # the faces are meshed on the render's threads
    begin
      model = Sketchup.open_file(options[:model])
    rescue RuntimeError => e
      if (status = interrupted(options[:output]))  # the reading stopped
        return status
      end
      error(e.message)
      return 1
    end
    if (status = interrupted(options[:output]))
      return status
    end
    faces = model.face_count
    if faces > options[:max_faces]
      error("#{options[:model]}: the model draws #{faces} faces (its components' once for each instance), " \
            "more than --max-faces #{options[:max_faces]}: not rendered")
      return 1
    end
    if (refusal = VemraHost.memory_refusal(faces, options[:threads] || 0, model.skpdoc))
      error("#{options[:model]}: #{refusal}")
      return 1
    end
    @stage = "starting the rendering system"
    width, height, lat, long, north, time, sun, = model.host_data
    # The rendering system's start reads its diagnostics' texts from the folder KI_DIR
    # names: the plug-in's own unless the environment names another.
    ENV["KI_DIR"] ||= File.join(root, "VemraLustrel")
    MyExt.CVCorvaneSetRootPath(root)
    MyExt.CVCorvanePassLatLong(lat, long)
    MyExt.CVCorvanePassNorthAngle(north)
    MyExt.CVCorvanePassShadowTime(*time)
    MyExt.CVCorvanePassSunDirection(*sun)
    MyExt.CVCorvanePassViewportDims(width, height)
    VemraHost.size_render_window(width, height)  # the picture takes the model's view size
    # As the render settings dialog sets it; a system that does not start is reported
    # by the render below.
    VemraHost.render_threads(options[:threads]) if options[:threads]
    VemraHost.write_messages  # the render's diagnostics among the kept texts
    # The scene size the gathered and bounced light is scaled by (the gather's radii,
    # its longest ray, the patches): the model's own, where the template's default
    # type would size a model of any extent as a site 100 m across.
    extent = model.extent
    VemraHost.render_scene_size(extent / INCHES_PER_METRE) if extent.positive?
    scenes = VemraHost.scenes_made
    shortfalls = VemraHost.memory_shortfalls
    MyExt.send(COMMANDS[options[:quality]])
    @stage = render_stage(scenes)
    # The model is rendered once: once the command has made its scene, its faces are
    # let go; whether any of them is in view is asked first, for the check of a
    # picture of one colour below.
    in_view = nil
    if VemraHost.scenes_made > scenes
      in_view = model.faces_in_view?
      model.release_faces
    end
    VemraHost.run_until_finished(LIGHTING_PHASES.fetch(options[:quality], 0))
    if (status = interrupted(options[:output]))
      return status
    end
    if (problem = VemraHost.conversion_error)
      error("#{options[:model]}: the model was not converted: #{problem}; no picture was written to #{options[:output]}")
      return 1
    end
    unless VemraHost.renderer_bound?
      return out_of_memory(render_stage(scenes)) if short_of_memory?(shortfalls)
      error("the render did not complete: nothing was rendered, and no picture was written to #{options[:output]}")
      return 3
    end
    if VemraHost.picture_of_one_colour? && (in_view.nil? ? model.faces_in_view? : in_view)
      return out_of_memory(render_stage(scenes)) if short_of_memory?(shortfalls)
      error("the render gave a picture of one colour everywhere although the model has faces in view: " \
            "no picture was written to #{options[:output]}")
      return 3
    end
    @stage = "saving the picture"
    output = File.expand_path(options[:output])
    VemraHost.script_save(output, TYPES[File.extname(output).downcase])
    before = VemraHost.alerts.size
    MyExt.CVDoSaveCorvaneRender()
    VemraHost.run_pending
    problems = VemraHost.alerts[before..] || []
    unless problems.empty? && File.exist?(output)
      @saving_failed = true
      error("no picture was written: #{problems.empty? ? 'the render window had none' : problems.join('; ')}")
      return 1
    end
    width, height = VemraHost.picture_size
    seconds = Process.clock_gettime(Process::CLOCK_MONOTONIC) - started
    VemraHost.say(:result, format("vemra: wrote %s (%d x %d) in %.1f s", options[:output], width, height, seconds))
    0
  end
end
