# The command line: renders a model file to a picture as the host's menus would:
# the root path, the Pass commands from the model, the render command, the wait for
# the render, and the save command with the picture's path.
module Vemra
  USAGE = "usage: vemra render MODEL --quality preview|standard|presentation [--threads N] [--max-faces N] " \
          "-o PICTURE"
  MAX_FACES = 100_000_000  # the default of --max-faces
  COMMANDS = { "preview" => :CVDoCorvanePreviewRender, "standard" => :CVDoCorvaneStandardRender,
               "presentation" => :CVDoCorvanePresentationRender }.freeze
  TYPES = { ".png" => "png", ".jpg" => "jpg", ".jpeg" => "jpg", ".tif" => "tiff", ".tiff" => "tiff" }.freeze

  class UsageError < StandardError; end

  def self.parse(argv)
    args = argv.dup
    raise UsageError, USAGE unless args.shift == "render"
    options = { threads: nil, max_faces: MAX_FACES.to_s }
    until args.empty?
      a = args.shift
      case a
      when "--quality" then options[:quality] = args.shift
      when "--threads" then options[:threads] = args.shift
      when "--max-faces" then options[:max_faces] = args.shift
      when "-o" then options[:output] = args.shift
      else
        raise UsageError, "unknown argument #{a.inspect}\n#{USAGE}" if a.start_with?("-") || options[:model]
        options[:model] = a
      end
    end
    raise UsageError, "a model file is needed\n#{USAGE}" unless options[:model]
    raise UsageError, "--quality is one of preview, standard, presentation\n#{USAGE}" unless COMMANDS.key?(options[:quality])
    raise UsageError, "-o PICTURE is needed\n#{USAGE}" unless options[:output]
    unless TYPES.key?(File.extname(options[:output]).downcase)
      raise UsageError, "the picture's name ends in .png, .jpg, .jpeg, .tif or .tiff"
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

  SIGNALS = { 2 => "SIGINT", 15 => "SIGTERM" }.freeze

  # After SIGINT or SIGTERM: says so and answers 128 + the signal's number; nil before.
  def self.interrupted(output)
    signal = VemraHost.signal_received
    return nil if signal.zero?
    $stderr.puts "vemra: interrupted by #{SIGNALS.fetch(signal, "signal #{signal}")}: " \
                 "no picture was written to #{output}"
    128 + signal
  end

  # Answers the exit status: 0 written, 1 refused model or no picture, 2 usage,
  # 3 the render did not complete, 128 + the signal's number when interrupted.
  def self.run(argv, root, timeout: 600)
    options = parse(argv)
    begin
      model = Sketchup.open_file(options[:model])
    rescue RuntimeError => e
      $stderr.puts "vemra: #{e.message}"
      return 1
    end
    if (status = interrupted(options[:output]))
      return status
    end
    faces = model.face_count
    if faces > options[:max_faces]
      $stderr.puts "vemra: #{options[:model]}: the model draws #{faces} faces (its components' once for each " \
                   "instance), more than --max-faces #{options[:max_faces]}: not rendered"
      return 1
    end
    width, height, lat, long, north, time, sun, = model.host_data
    MyExt.CVCorvaneSetRootPath(root)
    MyExt.CVCorvanePassLatLong(lat, long)
    MyExt.CVCorvanePassNorthAngle(north)
    MyExt.CVCorvanePassShadowTime(*time)
    MyExt.CVCorvanePassSunDirection(*sun)
    MyExt.CVCorvanePassViewportDims(width, height)
    VemraHost.size_render_window(width, height)  # the picture takes the model's view size
    MyExt.send(COMMANDS[options[:quality]])
    finished = VemraHost.run_until_finished(timeout)
    if (status = interrupted(options[:output]))
      return status
    end
    unless finished
      $stderr.puts "vemra: the render did not end within #{timeout} seconds"
      return 1
    end
    unless VemraHost.renderer_bound?
      $stderr.puts "vemra: the render did not complete: nothing was rendered, " \
                   "and no picture was written to #{options[:output]}"
      return 3
    end
    if VemraHost.picture_of_one_colour? && model.faces_in_view?
      $stderr.puts "vemra: the render gave a picture of one colour everywhere although the model has faces " \
                   "in view: no picture was written to #{options[:output]}"
      return 3
    end
    output = File.expand_path(options[:output])
    VemraHost.script_save(output, TYPES[File.extname(output).downcase])
    before = VemraHost.alerts.size
    MyExt.CVDoSaveCorvaneRender()
    VemraHost.run_pending
    problems = VemraHost.alerts[before..] || []
    unless problems.empty? && File.exist?(output)
      $stderr.puts "vemra: no picture was written: #{problems.empty? ? 'the render window had none' : problems.join('; ')}"
      return 1
    end
    puts "vemra: wrote #{output}"
    0
  rescue UsageError => e
    $stderr.puts "vemra: #{e.message}"
    2
  end
end
